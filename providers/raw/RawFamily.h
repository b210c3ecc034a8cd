// The camera raw family as the registry sees it. The recogniser is built into the registry; the
// provider lives in the module glimmerpane-raw.so (libraw) and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// Raw formats with magic of their own (RAF, ORF, RW2, CR3, CRW, MRW, X3F, IIQ) and TIFF-based
// raws told from plain TIFFs by what only raws carry in their first directory (DNGVersion, CR2's
// marker, a CFA or linear-raw photometric, or a camera maker's Make with sub-images, a reduced
// first image, a maker's own compression or private data).
bool LooksLikeCameraRaw(std::span<const std::uint8_t> head);
// A TIFF whose first directory (or its entries) lies past the head, within the registry's longest
// head: the recogniser can tell once it sees it.
bool RawNeedsLongerHead(std::span<const std::uint8_t> head);
// Whether the head has TIFF's magic: such a file that libraw refuses is left to the TIFF family.
bool HasTiffMagic(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeRawProvider();

}  // namespace gp
