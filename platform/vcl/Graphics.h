// The component library's bitmap object: an owner of one GDI section that reads it top row
// first whichever way the section stores its rows.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/windows/Gdi32.h"

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Raised when a bitmap cannot take or convert an image.
class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TBitmap {
 public:
  TBitmap() = default;
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  HBITMAP Handle() const { return handle_; }
  // Adopts the section as this bitmap's image; the previous one is deleted. A handle that is
  // not a live section raises EInvalidGraphic and leaves the bitmap as it was.
  void SetHandle(HBITMAP handle);

  TPixelFormat PixelFormat() const;
  // Only pf24bit is supported: the image becomes a 24-bit copy of the same size (alpha dropped);
  // an image that already is 24-bit, or no image, is left as it is.
  void SetPixelFormat(TPixelFormat format);

  int Width() const;
  int Height() const;
  // First byte of row r counted from the visual top row, for 0 <= r < Height().
  std::uint8_t* ScanLine(int row) const;

 private:
  HBITMAP handle_ = nullptr;
};
