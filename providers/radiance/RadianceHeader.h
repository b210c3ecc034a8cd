// The text header of a Radiance picture: its signature line, variables up to an empty line,
// then the resolution line that gives the size and the order of the scanlines.
#pragma once

#include <cstdint>
#include <string>

#include "providers/core/FileInput.h"
#include "providers/core/Orientation.h"

namespace gp {

struct RadianceHeader {
  bool xyz = false;     // FORMAT=32-bit_rle_xyze: CIE XYZ instead of RGB
  double exposure = 1;  // the product of the EXPOSURE lines (already applied to the pixels)
  int scanlines = 0;    // the stored picture's rows, and their length
  int scanlineLength = 0;
  Orientation orientation = Orientation::kNormal;  // turns the stored picture for display
};

// Reads the header from the reader's position (the start of the file); false with the reason on
// anything malformed or beyond the raster limits. Leaves the reader at the first scanline.
bool ReadRadianceHeader(FdReader& reader, RadianceHeader& header, std::string& why);

}  // namespace gp
