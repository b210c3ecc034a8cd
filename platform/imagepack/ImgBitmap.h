// The image pack's image container: a pixel plane addressed by column and row (row 0 at the
// top) and an optional alpha plane of the same size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TBitmap;

enum TImgPixelFormat { ienull, img8g, img24RGB };

// A colour pixel as stored: blue, green, red.
struct TRGB {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
};
static_assert(sizeof(TRGB) == 3);

class TImgBitmap {
 public:
  TImgBitmap();
  ~TImgBitmap();
  TImgBitmap(const TImgBitmap&) = delete;
  TImgBitmap& operator=(const TImgBitmap&) = delete;

  // Width, then height, to 0; the pixel memory is released and an alpha plane cut to 0 x 0.
  void Clear();
  // When size or format differ from the current ones, discards the pixels and any alpha plane
  // and allocates a new plane. FillValue -1 leaves the pixels unfilled (0..255 fills every
  // byte); Alpha below 255 creates an alpha plane filled with it. When the memory cannot be
  // had the container is left 0 x 0 and the result is false.
  bool Allocate(int ImageWidth, int ImageHeight, TImgPixelFormat ImagePixelFormat = img24RGB, int FillValue = -1,
                int Alpha = 255);

  // Pixel at column x, row y of an img24RGB container. Out of range raises std::out_of_range.
  // Inline, as callers touch every pixel this way.
  TRGB& Pixels(int x, int y) { return *reinterpret_cast<TRGB*>(At(x, y, 3, img24RGB)); }
  const TRGB& Pixels(int x, int y) const { return *reinterpret_cast<const TRGB*>(At(x, y, 3, img24RGB)); }
  // Byte at column x, row y of an img8g container (such as the alpha plane).
  std::uint8_t& Pixels_img8(int x, int y) { return *At(x, y, 1, img8g); }
  std::uint8_t Pixels_img8(int x, int y) const { return *At(x, y, 1, img8g); }

  // The alpha plane; created on first access at the container's size in img8g, all 255.
  TImgBitmap& AlphaChannel();
  // Reading an alpha plane that exists (HasAlphaChannel); raises std::logic_error otherwise.
  const TImgBitmap& AlphaChannel() const;
  // Whether an alpha plane exists, without creating one.
  bool HasAlphaChannel() const;

  // Allocates at the source's size as img24RGB (discarding any alpha plane) and copies every
  // row, top row first. With SyncRGBA and a 32-bit source the alpha bytes go to the alpha plane.
  void CopyFromTBitmap(const TBitmap& Source, bool SyncRGBA = false);

  int Width() const { return width_; }
  int Height() const { return height_; }
  TImgPixelFormat PixelFormat() const { return format_; }

 private:
  std::uint8_t* At(int x, int y, int bytesPerPixel, TImgPixelFormat wanted) const {
    if (format_ != wanted || x < 0 || y < 0 || x >= width_ || y >= height_) ThrowOutOfRange();
    const auto offset = (static_cast<std::size_t>(y) * width_ + x) * bytesPerPixel;
    return const_cast<std::uint8_t*>(pixels_.data()) + offset;
  }
  [[noreturn]] static void ThrowOutOfRange();

  int width_ = 0;
  int height_ = 0;
  TImgPixelFormat format_ = ienull;
  std::vector<std::uint8_t> pixels_;  // rows top first, width * bytes-per-pixel each, no padding
  std::unique_ptr<TImgBitmap> alpha_;
};
