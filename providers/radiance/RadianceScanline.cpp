#include "providers/radiance/RadianceScanline.h"

#include <cmath>
#include <cstring>

namespace gp {
namespace {

// The adaptive form: four runs of components, each a count byte then a run (count - 128 copies
// of one byte) or that many literal bytes.
bool ReadComponents(FdReader& reader, int length, std::vector<std::uint8_t>& rgbe) {
  std::uint8_t literal[128];
  for (int component = 0; component < 4; ++component) {
    for (int x = 0; x < length;) {
      std::uint8_t count = 0;
      if (reader.Read(&count, 1) != 1) return false;
      if (count > 128) {
        std::uint8_t value = 0;
        const int run = count - 128;
        if (run > length - x || reader.Read(&value, 1) != 1) return false;
        for (int i = 0; i < run; ++i, ++x) rgbe[static_cast<std::size_t>(x) * 4 + component] = value;
      } else {
        if (count == 0 || count > length - x || reader.Read(literal, count) != count) return false;
        for (int i = 0; i < count; ++i, ++x) rgbe[static_cast<std::size_t>(x) * 4 + component] = literal[i];
      }
    }
  }
  return true;
}

// The flat form, where a pixel 1 1 1 n repeats the one before n times (n << 8 for the next such
// pixel in a row, and so on).
bool ReadPixels(FdReader& reader, int length, const std::uint8_t* first, std::vector<std::uint8_t>& rgbe) {
  int shift = 0;
  int x = 0;
  std::uint8_t pixel[4];
  std::memcpy(pixel, first, 4);
  for (bool have = true;; have = false) {
    if (!have && reader.Read(pixel, 4) != 4) return false;
    if (pixel[0] == 1 && pixel[1] == 1 && pixel[2] == 1) {
      if (x == 0 || shift > 16) return false;
      const std::uint64_t repeat = static_cast<std::uint64_t>(pixel[3]) << shift;
      if (repeat > static_cast<std::uint64_t>(length - x)) return false;
      for (std::uint64_t i = 0; i < repeat; ++i, ++x)
        std::memcpy(&rgbe[static_cast<std::size_t>(x) * 4], &rgbe[static_cast<std::size_t>(x - 1) * 4], 4);
      shift += 8;
    } else {
      std::memcpy(&rgbe[static_cast<std::size_t>(x) * 4], pixel, 4);
      ++x;
      shift = 0;
    }
    if (x == length) return true;
  }
}

}  // namespace

bool ReadRadianceScanline(FdReader& reader, int length, std::vector<std::uint8_t>& rgbe) {
  rgbe.resize(static_cast<std::size_t>(length) * 4);
  std::uint8_t start[4];
  if (reader.Read(start, 4) != 4) return false;
  const bool adaptive = length >= 8 && length <= 0x7fff && start[0] == 2 && start[1] == 2 && (start[2] & 0x80) == 0;
  if (!adaptive) return ReadPixels(reader, length, start, rgbe);
  if ((start[2] << 8 | start[3]) != length) return false;
  return ReadComponents(reader, length, rgbe);
}

void RgbeToFloat(const std::uint8_t* rgbe, float* rgb) {
  if (rgbe[3] == 0) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return;
  }
  // Radiance's own rounding: the mantissa's middle, not its floor.
  const float scale = std::ldexp(1.0f, static_cast<int>(rgbe[3]) - (128 + 8));
  for (int c = 0; c < 3; ++c) rgb[c] = (static_cast<float>(rgbe[c]) + 0.5f) * scale;
}

}  // namespace gp
