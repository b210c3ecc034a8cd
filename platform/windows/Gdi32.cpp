/*
 * Keeps bitmap sections in memory and hands out their addresses as handles. Both creating
 * functions check the header through SectionBytes and store the section through Register;
 * DeleteObject takes it out again. A handle is looked up in the registry before it is
 * dereferenced, so an unknown or already deleted one is refused. One mutex guards the map, not the
 * pixels, which callers reach directly through the bits pointer.
 */
#include "platform/windows/Gdi32.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

struct GdiSection {
  BITMAPINFOHEADER header;
  LONG stride = 0;
  std::vector<BYTE> bits;
};

namespace {

// Sections bigger than this are refused, as a real GDI refuses what it cannot map.
constexpr std::int64_t kMaxSectionBytes = std::int64_t{1} << 30;

// The registry owns every live section; a handle is the address of one of them.
struct Registry {
  std::mutex lock;
  std::unordered_map<const GdiSection*, std::unique_ptr<GdiSection>> live;
};

// Built on first use, so it is ready even for calls made during static initialisation elsewhere.
Registry& Sections() {
  static Registry registry;
  return registry;
}

bool IsLive(const GdiSection* section) {
  Registry& r = Sections();
  std::lock_guard guard(r.lock);
  return r.live.count(section) != 0;
}

// The stored size of a section, or -1 for a header no section is made for.
std::int64_t SectionBytes(const BITMAPINFOHEADER& header, std::int64_t& stride) {
  if (header.biBitCount != 24 && header.biBitCount != 32) return -1;
  if (header.biCompression != BI_RGB || header.biWidth <= 0 || header.biHeight == 0) return -1;
  const std::int64_t width = header.biWidth;
  // Widened before negating, since the lowest 32-bit height has no positive 32-bit counterpart.
  const std::int64_t height = header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight;
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, rounded up to 4 words
  // or 16 bytes.
  stride = (width * header.biBitCount + 31) / 32 * 4;
  return stride * height > kMaxSectionBytes ? -1 : stride * height;
}

// Running out of memory here, for the section or its map entry, becomes nullptr instead of an
// exception.
HBITMAP Register(const BITMAPINFOHEADER& header, std::int64_t stride, std::vector<BYTE>&& bits) {
  try {
    auto section = std::make_unique<GdiSection>();
    section->header = header;
    section->stride = static_cast<LONG>(stride);
    section->bits = std::move(bits);
    GdiSection* handle = section.get();
    Registry& r = Sections();
    std::lock_guard guard(r.lock);
    r.live.emplace(handle, std::move(section));
    return handle;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

HBITMAP CreateDIBSection(const BITMAPINFOHEADER& header, void** bits) {
  if (bits != nullptr) *bits = nullptr;
  std::int64_t stride = 0;
  const std::int64_t size = SectionBytes(header, stride);
  if (size < 0) return nullptr;
  std::vector<BYTE> zeroed;
  try {
    zeroed.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  GdiSection* handle = Register(header, stride, std::move(zeroed));
  // The buffer is not resized after this, so the address holds until DeleteObject.
  if (handle != nullptr && bits != nullptr) *bits = handle->bits.data();
  return handle;
}

HBITMAP CreateDIBSectionWithBits(const BITMAPINFOHEADER& header, std::vector<BYTE>&& bits) {
  std::int64_t stride = 0;
  const std::int64_t size = SectionBytes(header, stride);
  if (size < 0 || static_cast<std::uint64_t>(size) != bits.size()) return nullptr;
  return Register(header, stride, std::move(bits));
}

BOOL DeleteObject(HGDIOBJ object) {
  // Declared before the guard and so destroyed after it: the pixels are freed once the lock is
  // released.
  std::unique_ptr<GdiSection> doomed;
  Registry& r = Sections();
  std::lock_guard guard(r.lock);
  const auto found = r.live.find(object);
  if (found == r.live.end()) return FALSE;
  doomed = std::move(found->second);
  r.live.erase(found);
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
  if (out == nullptr || !IsLive(object)) return 0;
  DIBSECTION info{};
  info.dsBmih = object->header;
  info.dsBm.bmWidth = object->header.biWidth;
  info.dsBm.bmHeight = object->header.biHeight < 0 ? -object->header.biHeight : object->header.biHeight;
  info.dsBm.bmWidthBytes = object->stride;
  info.dsBm.bmBitsPixel = object->header.biBitCount;
  info.dsBm.bmBits = object->bits.data();
  // The size picks the record and must match exactly; any other value falls through to 0 with out
  // untouched.
  if (size == static_cast<int>(sizeof(DIBSECTION))) {
    std::memcpy(out, &info, sizeof info);
    return size;
  }
  if (size == static_cast<int>(sizeof(BITMAP))) {
    std::memcpy(out, &info.dsBm, sizeof info.dsBm);
    return size;
  }
  return 0;
}

long GdiLiveSectionCount() {
  Registry& r = Sections();
  std::lock_guard guard(r.lock);
  return static_cast<long>(r.live.size());
}
