// PNG decoding through libspng from any byte stream: the PNG family's files, and the PNG
// images that other formats carry (icons, OpenRaster and Krita drawings). Plain images stream
// row by row into the Downscaler, so a large PNG is never held whole; the passes of Adam7
// images go pixel by pixel into the same box filter (ScatterDownscaler.h). A large image's rows
// are decoded by libspng (whose image data ISA-L inflates) on a thread of its own while this
// one adds the rows before into the box (RowHandoff.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// Copies up to length bytes into dest; returns how many (less only at the end or on error).
using PngByteSource = std::function<std::size_t(void* dest, std::size_t length)>;

// The PNG in source fitted into the box, its colour turned to sRGB.
Verdict DecodePngStream(const PngByteSource& source, Box box, Picture& out);

// The same for a PNG held in memory.
Verdict DecodePngBytes(std::span<const std::uint8_t> bytes, Box box, Picture& out);

// The eight bytes every PNG starts with.
bool HasPngSignature(std::span<const std::uint8_t> head);

}  // namespace gp
