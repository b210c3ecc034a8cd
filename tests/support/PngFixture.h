// PNG fixtures made in code, and reading PNGs back, with libspng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace gp::test {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first
  const std::uint8_t* At(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// A picture whose upper half is opaque red and lower half opaque blue, with its leftmost
// fifth fully transparent: every fitted copy shows at a glance whether it is upright and
// whether its transparency survived.
RgbaImage MakeMarkerImage(int width, int height);

bool WritePng(const std::filesystem::path& path, const RgbaImage& image);
// Reads any PNG as 8-bit RGBA; width 0 on failure. channels receives 3 or 4 as stored.
RgbaImage ReadPng(const std::filesystem::path& path, int* channels = nullptr);

}  // namespace gp::test
