// The test pattern (CornerFixtures.h) written as a PNG, with alpha where asked, for the encoders
// of the families that have no writer of their own here (cjxl, opj_compress).
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "pngwriter/PngWriter.h"
#include "tests/support/CornerFixtures.h"

namespace gp::test {

// Alpha falling from opaque at the left to a tenth at the right.
inline FullImage WithFadingAlpha(FullImage image) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.At(x, y)[3] = 1.0 - 0.9 * x / std::max(1, image.width - 1);
  return image;
}

inline std::filesystem::path WritePatternPng(const FullImage& image, const std::string& name, bool alpha) {
  const int channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < image.rgba.size(); ++i)
    if (alpha || i % 4 != 3)
      bytes.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(image.rgba[i], 0.0, 1.0) * 255)));
  const auto path = ScratchDir() / name;
  EXPECT_TRUE(WritePng(path.string(), image.width, image.height, alpha, bytes.data(),
                       static_cast<std::size_t>(image.width) * channels));
  return path;
}

}  // namespace gp::test
