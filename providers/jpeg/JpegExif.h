// What a JPEG's EXIF block tells the thumbnailer: how to turn the picture, and the small
// preview the camera stored.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "providers/core/Orientation.h"

namespace gp {

struct JpegExif {
  Orientation orientation = Orientation::kNormal;
  std::vector<std::uint8_t> thumbnail;  // IFD1's JPEGInterchangeFormat stream, or empty
};

// payload is the APP1 segment from its "Exif\0\0" prefix on; nothing usable gives the defaults.
JpegExif ReadJpegExif(std::span<const std::uint8_t> payload);

}  // namespace gp
