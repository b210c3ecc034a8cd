// Photoshop fixtures written in code, for what ImageMagick does not write: 32-bit documents and
// files whose composite is not real (only their JPEG thumbnail resource shows the picture).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gp::test {

inline std::string PsdBe(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

struct PsdFixture {
  int width = 60, height = 40;
  int mode = 3;  // RGB
  int depth = 8;
  // One plane per channel, width * height samples each, written raw (big-endian).
  std::vector<std::vector<double>> planes;  // values 0..1
  bool compositeIsReal = true;
  std::string thumbnailJpeg;  // resource 1036 when not empty
  int thumbnailWidth = 0, thumbnailHeight = 0;
};

inline std::string PsdResource(int id, const std::string& data) {
  return "8BIM" + PsdBe(static_cast<std::uint64_t>(id), 2) + std::string(2, '\0') + PsdBe(data.size(), 4) + data +
         (data.size() % 2 ? std::string(1, '\0') : "");
}

inline std::string PsdBytes(const PsdFixture& f) {
  std::string out = "8BPS" + PsdBe(1, 2) + std::string(6, '\0') + PsdBe(f.planes.size(), 2) + PsdBe(f.height, 4) +
                    PsdBe(f.width, 4) + PsdBe(f.depth, 2) + PsdBe(f.mode, 2);
  out += PsdBe(0, 4);  // no colour mode data
  std::string resources = PsdResource(1057, PsdBe(1, 4) + std::string(1, f.compositeIsReal ? 1 : 0) + PsdBe(0, 4));
  if (!f.thumbnailJpeg.empty()) {
    const std::uint64_t rowBytes = (f.thumbnailWidth * 24 + 31) / 32 * 4;
    resources += PsdResource(1036, PsdBe(1, 4) + PsdBe(f.thumbnailWidth, 4) + PsdBe(f.thumbnailHeight, 4) +
                                       PsdBe(rowBytes, 4) + PsdBe(rowBytes * f.thumbnailHeight, 4) +
                                       PsdBe(f.thumbnailJpeg.size(), 4) + PsdBe(24, 2) + PsdBe(1, 2) + f.thumbnailJpeg);
  }
  out += PsdBe(resources.size(), 4) + resources;
  out += PsdBe(0, 4);  // no layers
  out += PsdBe(0, 2);  // raw composite
  for (const auto& plane : f.planes)
    for (double v : plane) {
      if (f.depth == 8) out += static_cast<char>(static_cast<int>(v * 255 + 0.5));
      if (f.depth == 16) out += PsdBe(static_cast<std::uint64_t>(v * 65535 + 0.5), 2);
      if (f.depth == 32) {
        const float value = static_cast<float>(v);
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        out += PsdBe(bits, 4);
      }
    }
  return out;
}

}  // namespace gp::test
