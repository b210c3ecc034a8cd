// The output size a HEIF grid or overlay image declares in its own descriptor. libheif
// allocates the image at that size, whatever its spatial extent property says, and checks it
// only against a side limit: a 500-byte file may ask for gigabytes.
#pragma once

#include <cstdint>
#include <span>

namespace gp {

// False when a grid or overlay item of the file declares an output beyond the raster limits or the
// whole-decode bound. Files whose boxes cannot be read here are left to libheif.
bool GridsWithinLimits(std::span<const std::uint8_t> file);

}  // namespace gp
