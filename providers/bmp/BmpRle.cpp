#include "providers/bmp/BmpRle.h"

#include <algorithm>
#include <cstring>

namespace gp {
namespace {

// Where the next pixel goes, in stored row order (row 0 is the bottom row of a bottom-up file).
class RleCanvas {
 public:
  RleCanvas(int width, int height, bool topDown, const std::vector<std::array<std::uint8_t, 4>>& palette,
            std::vector<std::uint8_t>& bgra)
      : width_(width), height_(height), topDown_(topDown), palette_(palette), bgra_(bgra) {}

  bool Done() const { return y_ >= height_; }
  void Put(unsigned index) {
    // Runs past the right edge are dropped, as other readers do, rather than wrapping.
    if (x_ < width_ && y_ < height_) {
      const int row = topDown_ ? y_ : height_ - 1 - y_;
      std::memcpy(&bgra_[(static_cast<std::size_t>(row) * width_ + x_) * 4], palette_[index].data(), 4);
      any_ = true;
    }
    ++x_;
  }
  void EndOfLine() {
    x_ = 0;
    ++y_;
  }
  void Delta(int dx, int dy) {
    x_ += dx;
    y_ += dy;
  }
  bool Any() const { return any_; }

 private:
  int width_, height_;
  bool topDown_;
  const std::vector<std::array<std::uint8_t, 4>>& palette_;
  std::vector<std::uint8_t>& bgra_;
  int x_ = 0, y_ = 0;
  bool any_ = false;
};

}  // namespace

bool DecodeBmpRle(std::span<const std::uint8_t> data, int width, int height, int bits, bool topDown,
                  const std::vector<std::array<std::uint8_t, 4>>& palette, std::vector<std::uint8_t>& bgra) {
  bgra.assign(static_cast<std::size_t>(width) * height * 4, 0);
  RleCanvas canvas(width, height, topDown, palette, bgra);
  const bool four = bits == 4;
  const unsigned mask = four ? 0x0f : 0xff;
  std::size_t at = 0;
  // Each run is two bytes; a truncated stream keeps what it decoded.
  while (at + 2 <= data.size() && !canvas.Done()) {
    const unsigned count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      // An encoded run: RLE4 alternates the high and low nibble of its one byte.
      for (unsigned i = 0; i < count; ++i) canvas.Put(four ? (i % 2 == 0 ? value >> 4 : value & mask) : value);
      continue;
    }
    if (value == 0) {
      canvas.EndOfLine();
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (at + 2 > data.size()) break;
      canvas.Delta(data[at], data[at + 1]);
      at += 2;
    } else {
      // An absolute run of value pixels, padded to an even number of bytes.
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      if (at + bytes > data.size()) break;
      for (unsigned i = 0; i < value; ++i)
        canvas.Put(four ? (i % 2 == 0 ? data[at + i / 2] >> 4 : data[at + i / 2] & mask) : data[at + i]);
      at += bytes + (bytes & 1);
    }
  }
  return canvas.Any();
}

}  // namespace gp
