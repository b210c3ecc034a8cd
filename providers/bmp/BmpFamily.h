// The BMP family as the registry sees it: providers built into the registry, whose own
// Recognizes look at the magic bytes. Windows icons and cursors belong to it: their images are
// the same device-independent bitmaps (BmpDib.h), each with a mask, or PNGs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

std::unique_ptr<ThumbnailProvider> MakeBmpProvider();

// 00 00 01 00 (icon) or 00 00 02 00 (cursor) and a directory whose entries are plausible.
bool HasIconDirectory(std::span<const std::uint8_t> head);
std::unique_ptr<ThumbnailProvider> MakeIcoProvider();

}  // namespace gp
