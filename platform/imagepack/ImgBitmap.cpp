/*
 * Keeps pixels in one tightly packed plane, with transparency in a second container of the same
 * class that is made on demand. Allocate is where planes get their size, for colour and alpha
 * alike, and the other methods rely on its width, height and format matching the buffer.
 * CopyFromTBitmap fills both planes from a bitmap by way of Allocate and AlphaChannel. A change of
 * size or format destroys the alpha container, so references to it must not be kept across one.
 */
#include "platform/imagepack/ImgBitmap.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/vcl/Graphics.h"

namespace {

// The 0 for ienull makes Allocate turn that format down before it divides by this value.
int BytesPerPixel(TImgPixelFormat format) { return format == img24RGB ? 3 : format == img8g ? 1 : 0; }

// Larger planes are refused like memory that cannot be had: nothing a thumbnail needs comes close.
constexpr std::int64_t kMaxPlaneBytes = std::int64_t{1} << 31;

}  // namespace

TImgBitmap::TImgBitmap() = default;
TImgBitmap::~TImgBitmap() = default;

void TImgBitmap::Clear() {
  width_ = 0;
  height_ = 0;
  format_ = ienull;
  // Swapping with an empty vector frees the memory, which clear() would keep as capacity.
  std::vector<std::uint8_t>().swap(pixels_);
  if (alpha_) alpha_->Clear();
}

bool TImgBitmap::Allocate(int ImageWidth, int ImageHeight, TImgPixelFormat ImagePixelFormat, int FillValue, int Alpha) {
  const int bpp = BytesPerPixel(ImagePixelFormat);
  // With the same size and format the planes are reused, and old contents stay unless FillValue or
  // Alpha overwrites them.
  const bool same = ImageWidth == width_ && ImageHeight == height_ && ImagePixelFormat == format_;
  if (!same) {
    Clear();
    alpha_.reset();
    // An empty size counts as success, so 0 x 50 gives true and -1 x 50 false; both leave the
    // container empty.
    if (ImageWidth <= 0 || ImageHeight <= 0 || bpp == 0) return ImageWidth == 0 || ImageHeight == 0;
    const std::int64_t pixels = std::int64_t{ImageWidth} * ImageHeight;  // both below 2^31: no overflow
    // Dividing the limit gives 715827882 pixels for img24RGB: 30000 x 30000 is refused there but
    // passes as img8g.
    if (pixels > kMaxPlaneBytes / bpp) return false;
    const std::int64_t bytes = pixels * bpp;
    try {
      pixels_.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
      Clear();
      return false;
    }
    width_ = ImageWidth;
    height_ = ImageHeight;
    format_ = ImagePixelFormat;
  }
  if (FillValue >= 0) std::memset(pixels_.data(), FillValue & 0xFF, pixels_.size());
  if (Alpha < 255) {
    TImgBitmap& plane = AlphaChannel();
    if (plane.width_ == width_) std::memset(plane.pixels_.data(), Alpha < 0 ? 0 : Alpha, plane.pixels_.size());
  }
  return true;
}

void TImgBitmap::ThrowOutOfRange() { throw std::out_of_range("Pixel index out of range"); }

TImgBitmap& TImgBitmap::AlphaChannel() {
  if (!alpha_) alpha_ = std::make_unique<TImgBitmap>();
  // Sizes also differ after Clear, which keeps the alpha object at 0 x 0. The 255 is FillValue;
  // Alpha keeps its default, so the plane gets no alpha plane of its own.
  if (alpha_->width_ != width_ || alpha_->height_ != height_) {
    alpha_->Allocate(width_, height_, img8g, 255);
  }
  return *alpha_;
}

const TImgBitmap& TImgBitmap::AlphaChannel() const {
  if (!HasAlphaChannel()) throw std::logic_error("No alpha channel");
  return *alpha_;
}

// A plane emptied by Clear counts as absent.
bool TImgBitmap::HasAlphaChannel() const { return alpha_ && alpha_->width_ > 0 && alpha_->height_ > 0; }

void TImgBitmap::CopyFromTBitmap(const TBitmap& Source, bool SyncRGBA) {
  const int width = Source.Width();
  const int height = Source.Height();
  Clear();
  // Clear only empties the alpha object; without the reset it would outlive a copy from an empty
  // source.
  alpha_.reset();
  if (width <= 0 || height <= 0 || !Allocate(width, height, img24RGB)) return;
  const int sourceBytes = Source.PixelFormat() == pf32bit ? 4 : 3;
  for (int r = 0; r < height; ++r) {
    const std::uint8_t* from = Source.ScanLine(r);
    std::uint8_t* to = pixels_.data() + static_cast<std::size_t>(r) * width * 3;
    if (sourceBytes == 3) {
      std::memcpy(to, from, static_cast<std::size_t>(width) * 3);
    } else {
      // Drops each fourth byte: pixel 2 moves from bytes 8 to 10 to bytes 6 to 8, and its alpha,
      // byte 11, is picked up below.
      for (int x = 0; x < width; ++x) std::memcpy(to + 3 * x, from + 4 * x, 3);
    }
  }
  if (SyncRGBA && sourceBytes == 4) {
    TImgBitmap& plane = AlphaChannel();
    for (int r = 0; r < height; ++r) {
      const std::uint8_t* from = Source.ScanLine(r);
      for (int x = 0; x < width; ++x) plane.Pixels_img8(x, r) = from[4 * x + 3];
    }
  }
}
