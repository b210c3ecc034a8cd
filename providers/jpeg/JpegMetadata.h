// The metadata segments in front of a JPEG's first scan that libjpeg does not interpret for us:
// the EXIF block and the ICC profile.
#pragma once

#include <cstdint>
#include <vector>

#include "providers/jpeg/JpegBytes.h"

namespace gp {

struct JpegMetadata {
  std::vector<std::uint8_t> exif;  // first APP1 "Exif\0\0" payload, prefix included; or empty
  std::vector<std::uint8_t> icc;   // the profile joined from its APP2 chunks; empty if incomplete
};

// Walks the segments from SOI to the first scan; anything malformed ends the walk and keeps
// what was found so far (the decoder judges the image).
JpegMetadata ReadJpegMetadata(const JpegBytes& bytes);

}  // namespace gp
