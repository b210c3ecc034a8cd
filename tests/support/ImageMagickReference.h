// The independent decode the provider tests compare against: ImageMagick's reading of a file's
// first image at full size, as straight 16-bit RGBA.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TestData.h"

namespace gp::test {

enum class ReferenceColours {
  // The values stored in the file, with no colour management.
  kAsStored,
  // Other colour spaces (CMYK, Lab) converted to sRGB by ImageMagick's own formulas.
  kConvertedToSrgb,
};

struct Reference {
  int width = 0, height = 0;  // 0 when ImageMagick cannot decode the file
  std::vector<std::uint16_t> rgba;
  // Samples in 0..1.
  std::array<double, 4> At(int x, int y) const {
    const std::uint16_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return {p[0] / 65535.0, p[1] / 65535.0, p[2] / 65535.0, p[3] / 65535.0};
  }
};

inline Reference DecodeWithImageMagick(const std::filesystem::path& path,
                                       ReferenceColours colours = ReferenceColours::kAsStored) {
  Reference ref;
  const auto size = ScratchDir() / "reference.size";
  const auto raw = ScratchDir() / "reference.rgba";
  const std::string quoted = "'" + path.string() + "[0]'";
  // "-set colorspace sRGB" only labels the pixels: it stops ImageMagick turning grey files it
  // takes for linear (gAMA 1.0) into sRGB on output. "-colorspace sRGB" converts them.
  const std::string colourOption = colours == ReferenceColours::kAsStored ? "-set colorspace sRGB" : "-colorspace sRGB";
  if (Run("identify -format '%w %h' " + quoted + " > '" + size.string() + "' 2>/dev/null") != 0) return ref;
  if (Run("convert " + quoted + " " + colourOption + " -depth 16 -endian LSB 'rgba:" + raw.string() +
          "' 2>/dev/null") != 0)
    return ref;
  std::ifstream(size) >> ref.width >> ref.height;
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ref.rgba.resize(bytes.size() / 2);
  std::memcpy(ref.rgba.data(), bytes.data(), ref.rgba.size() * 2);  // this is a little-endian host
  if (ref.width <= 0 || ref.height <= 0 || ref.rgba.size() != static_cast<std::size_t>(ref.width) * ref.height * 4)
    ref = {};
  return ref;
}

}  // namespace gp::test
