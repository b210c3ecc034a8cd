// Photoshop fixtures written in code, for what ImageMagick does not write: 32-bit documents, ZIP
// composites (with and without prediction) and files whose composite is not real (only their
// JPEG thumbnail resource shows the picture).
#pragma once

#include <zlib.h>

#include <algorithm>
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
  // One plane per channel, width * height samples each (big-endian), values 0..1.
  std::vector<std::vector<double>> planes;
  int compression = 0;             // 0 raw, 2 ZIP, 3 ZIP with prediction
  bool zipStreamPerPlane = false;  // ZIP: a stream for each plane, one after another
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
  out += PsdBe(static_cast<std::uint64_t>(f.compression), 2);
  std::string data;
  for (const auto& plane : f.planes)
    for (double v : plane) {
      if (f.depth == 8) data += static_cast<char>(static_cast<int>(v * 255 + 0.5));
      if (f.depth == 16) data += PsdBe(static_cast<std::uint64_t>(v * 65535 + 0.5), 2);
      if (f.depth == 32) {
        const float value = static_cast<float>(v);
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        data += PsdBe(bits, 4);
      }
    }
  if (f.compression == 0) return out + data;
  if (f.compression == 3) {
    // Each row as differences: of samples for 8 and 16 bits; for 32 bits of the bytes, after
    // the row's bytes are put in four planes (every sample's first byte, then its second ...).
    const std::size_t sample = static_cast<std::size_t>(f.depth / 8), rowBytes = sample * f.width;
    for (std::size_t row = 0; row < data.size(); row += rowBytes) {
      std::string r = data.substr(row, rowBytes);
      if (f.depth == 32) {
        std::string planar(rowBytes, '\0');
        for (std::size_t x = 0; x < static_cast<std::size_t>(f.width); ++x)
          for (std::size_t b = 0; b < 4; ++b) planar[b * f.width + x] = r[x * 4 + b];
        r = planar;
      }
      const std::size_t step = f.depth == 16 ? 2 : 1;
      for (std::size_t i = r.size() / step - 1; i > 0; --i) {
        if (step == 1) {
          r[i] = static_cast<char>(static_cast<std::uint8_t>(r[i]) - static_cast<std::uint8_t>(r[i - 1]));
        } else {
          const auto at = [&](std::size_t k) {
            return static_cast<unsigned>(static_cast<std::uint8_t>(r[2 * k]) << 8 |
                                         static_cast<std::uint8_t>(r[2 * k + 1]));
          };
          const unsigned d = (at(i) - at(i - 1)) & 0xFFFF;
          r[2 * i] = static_cast<char>(d >> 8);
          r[2 * i + 1] = static_cast<char>(d);
        }
      }
      data.replace(row, rowBytes, r);
    }
  }
  const auto deflate = [](const std::string& in) {
    uLongf size = compressBound(in.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
    packed.resize(size);
    return packed;
  };
  std::string packed;
  const std::size_t planeBytes = data.size() / std::max<std::size_t>(f.planes.size(), 1);
  if (!f.zipStreamPerPlane) packed = deflate(data);
  for (std::size_t p = 0; f.zipStreamPerPlane && p < f.planes.size(); ++p)
    packed += deflate(data.substr(p * planeBytes, planeBytes));
  out += packed;
  return out;
}

}  // namespace gp::test
