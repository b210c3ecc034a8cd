/*
 * Wraps one GDI section and asks GDI for its layout on each query instead of caching it. ScanLine
 * hides the stored row order, and the 24-bit conversion reads through it, so its copy comes out
 * upright from either kind of source.
 */
#include "platform/vcl/Graphics.h"

#include <cstring>

namespace {

bool Describe(HBITMAP handle, DIBSECTION& info) {
  // Any other returned size means the handle is not a section.
  return handle != nullptr && GetObjectW(handle, sizeof(DIBSECTION), &info) == sizeof(DIBSECTION);
}

}  // namespace

TBitmap::~TBitmap() {
  if (handle_ != nullptr) DeleteObject(handle_);
}

void TBitmap::SetHandle(HBITMAP handle) {
  DIBSECTION info{};
  // Checked before anything is deleted, so a throw keeps the old image. Null passes and clears the
  // bitmap.
  if (handle != nullptr && !Describe(handle, info)) throw EInvalidGraphic("Invalid bitmap handle");
  // Setting the same handle again must not delete it.
  if (handle == handle_) return;
  if (handle_ != nullptr) DeleteObject(handle_);
  handle_ = handle;
}

TPixelFormat TBitmap::PixelFormat() const {
  DIBSECTION info{};
  if (!Describe(handle_, info)) return pfDevice;
  if (info.dsBmih.biCompression != BI_RGB) return pfCustom;
  switch (info.dsBmih.biBitCount) {
    case 24: return pf24bit;
    case 32: return pf32bit;
    default: return pfCustom;
  }
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format != pf24bit) throw EInvalidGraphic("Unsupported pixel format");
  DIBSECTION info{};
  if (!Describe(handle_, info) || info.dsBmih.biBitCount == 24) return;
  const int width = Width();
  const int height = Height();
  BITMAPINFOHEADER header{};
  header.biWidth = width;
  header.biHeight = -height;  // the copy is stored top row first
  header.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP copy = CreateDIBSection(header, &bits);
  if (copy == nullptr) throw EInvalidGraphic("Out of system resources");
  const int sourceBytes = info.dsBmih.biBitCount / 8;
  // Rows are padded to four bytes: width 5 needs 15 and takes 16.
  const auto stride = static_cast<std::size_t>(width * 3 + 3) / 4 * 4;
  for (int r = 0; r < height; ++r) {
    const std::uint8_t* from = ScanLine(r);
    auto* to = static_cast<std::uint8_t*>(bits) + static_cast<std::size_t>(r) * stride;
    for (int x = 0; x < width; ++x) std::memcpy(to + 3 * x, from + sourceBytes * x, 3);
  }
  // The source may go only now, after its last row has been read.
  DeleteObject(handle_);
  handle_ = copy;
}

int TBitmap::Width() const {
  DIBSECTION info{};
  return Describe(handle_, info) ? info.dsBm.bmWidth : 0;
}

int TBitmap::Height() const {
  DIBSECTION info{};
  return Describe(handle_, info) ? info.dsBm.bmHeight : 0;
}

std::uint8_t* TBitmap::ScanLine(int row) const {
  DIBSECTION info{};
  if (!Describe(handle_, info) || row < 0 || row >= info.dsBm.bmHeight)
    throw EInvalidGraphic("Scan line index out of range");
  // A positive height stores the bottom row first, so visual row r is stored row h - 1 - r.
  const bool bottomUp = info.dsBmih.biHeight > 0;
  const int stored = bottomUp ? info.dsBm.bmHeight - 1 - row : row;
  // The pointer leads into the section itself and is valid only until the handle is replaced or
  // deleted.
  return static_cast<std::uint8_t*>(info.dsBm.bmBits) + static_cast<std::size_t>(stored) * info.dsBm.bmWidthBytes;
}
