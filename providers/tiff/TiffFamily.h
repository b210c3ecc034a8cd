// The TIFF family as the registry sees it. The recogniser is built into the registry; the
// provider lives in the module glimmerpane-tiff.so and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// Classic (42) and BigTIFF (43), either byte order.
bool HasTiffHeader(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeTiffProvider();

}  // namespace gp
