/*
 * Finds the grid and overlay items of a HEIF file and tests the output size in each one's
 * descriptor against the raster and whole-decode limits. GridsWithinLimits goes from the top-level
 * meta box to its children: iinf tells which item ids are derived images, iloc where their bytes
 * lie, and OutputFits reads the size there. Parsing goes through Reader, whose failure flag stays
 * set, so a run of reads needs one Ok() at its end. What cannot be parsed passes; only a size that
 * was read and is too large gives false.
 */
#include "providers/heif/HeifGrid.h"

#include <cstring>
#include <optional>
#include <unordered_map>

#include "providers/core/Limits.h"

namespace gp {
namespace {

// A bounds-checked reader over a box's payload.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Ok() const { return ok_; }
  std::size_t Left() const { return ok_ ? bytes_.size() - at_ : 0; }
  // Big-endian: bytes 01 02 read as 258. A size of 0 yields 0 and consumes nothing, which suits
  // iloc fields declared absent.
  std::uint64_t Uint(std::size_t size) {
    // at_ never passes the end, so this subtraction cannot wrap, while at_ + size could.
    if (!ok_ || size > 8 || bytes_.size() - at_ < size) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes_[at_++];
    return value;
  }
  void Skip(std::size_t size) {
    if (bytes_.size() - at_ < size)
      ok_ = false;
    else
      at_ += size;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Box {
  char type[4] = {};
  std::span<const std::uint8_t> payload;
};

// The next box of a sequence, or nullopt at its end or at a box that overruns it.
std::optional<Box> NextBox(std::span<const std::uint8_t>& rest) {
  Reader in(rest);
  std::uint64_t size = in.Uint(4);
  Box box;
  const std::uint64_t type = in.Uint(4);
  for (int i = 0; i < 4; ++i) box.type[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xFF);
  std::size_t header = 8;
  // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of the data.
  if (size == 1) {
    size = in.Uint(8);
    header = 16;
  } else if (size == 0) {
    size = rest.size();
  }
  // A size below the header would wrap the payload length, and a size of 0 would keep callers
  // looping on the same box.
  if (!in.Ok() || size < header || size > rest.size()) return std::nullopt;
  box.payload = rest.subspan(header, static_cast<std::size_t>(size) - header);
  rest = rest.subspan(static_cast<std::size_t>(size));
  return box;
}

// Searches one level only and returns the first match; the span is a copy, so the caller's stays
// put.
std::optional<Box> FindBox(std::span<const std::uint8_t> boxes, const char* type) {
  while (const auto box = NextBox(boxes)) {
    if (std::memcmp(box->type, type, 4) == 0) return box;
  }
  return std::nullopt;
}

// Derived images whose descriptor gives the size libheif allocates: grids and overlays.
enum class Derived { kGrid, kOverlay };

std::unordered_map<std::uint32_t, Derived> DerivedItems(std::span<const std::uint8_t> iinf) {
  std::unordered_map<std::uint32_t, Derived> grids;
  Reader in(iinf);
  const std::uint64_t version = in.Uint(1);
  in.Skip(3);
  // The entry count is skipped, not trusted: the loop below ends when the boxes do.
  in.Skip(version == 0 ? 2 : 4);
  if (!in.Ok()) return grids;
  std::span<const std::uint8_t> entries = iinf.subspan(iinf.size() - in.Left());
  while (const auto infe = NextBox(entries)) {
    if (std::memcmp(infe->type, "infe", 4) != 0) continue;
    Reader entry(infe->payload);
    const std::uint64_t entryVersion = entry.Uint(1);
    entry.Skip(3);
    if (entryVersion < 2) continue;
    const auto id = static_cast<std::uint32_t>(entry.Uint(entryVersion == 2 ? 2 : 4));
    entry.Skip(2);
    const std::uint64_t type = entry.Uint(4);
    // emplace keeps the first entry when an id is repeated.
    if (entry.Ok() && type == 0x67726964) grids.emplace(id, Derived::kGrid);     // 'grid'
    if (entry.Ok() && type == 0x696F766C) grids.emplace(id, Derived::kOverlay);  // 'iovl'
  }
  return grids;
}

bool OutputFits(std::span<const std::uint8_t> descriptor, Derived kind) {
  Reader in(descriptor);
  in.Skip(1);
  // Flag bit 0 selects 32-bit sizes. Grid bytes 00 00 01 01 10 00 0C 00 give 4096 by 3072.
  const bool wide = (in.Uint(1) & 1) != 0;
  in.Skip(kind == Derived::kGrid ? 2 : 8);  // rows and columns, or the canvas fill colour
  const std::uint64_t width = in.Uint(wide ? 4 : 2);
  const std::uint64_t height = in.Uint(wide ? 4 : 2);
  if (!in.Ok()) return true;  // libheif refuses a short descriptor itself
  // Both factors have at most 32 bits, so the product fits in 64.
  return WithinRasterLimits(width, height) && width * height <= kMaxWholeDecodePixels;
}

}  // namespace

bool GridsWithinLimits(std::span<const std::uint8_t> file) {
  const auto meta = FindBox(file, "meta");
  if (!meta || meta->payload.size() < 4) return true;
  // meta carries four bytes of version and flags before its child boxes.
  const std::span<const std::uint8_t> children = meta->payload.subspan(4);
  const auto iinf = FindBox(children, "iinf");
  const auto iloc = FindBox(children, "iloc");
  if (!iinf || !iloc) return true;
  const std::unordered_map<std::uint32_t, Derived> grids = DerivedItems(iinf->payload);
  if (grids.empty()) return true;
  const auto idat = FindBox(children, "idat");

  Reader in(iloc->payload);
  const std::uint64_t version = in.Uint(1);
  in.Skip(3);
  const std::uint64_t sizes = in.Uint(1);
  const std::uint64_t moreSizes = in.Uint(1);
  // Each nibble is a field width in bytes: 0x44 means 4-byte offsets and 4-byte lengths.
  const std::size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = moreSizes >> 4;
  const std::size_t indexSize = version == 1 || version == 2 ? moreSizes & 15 : 0;
  const std::uint64_t items = in.Uint(version < 2 ? 2 : 4);
  for (std::uint64_t item = 0; item < items && in.Ok(); ++item) {
    const auto id = static_cast<std::uint32_t>(in.Uint(version < 2 ? 2 : 4));
    const std::uint64_t method = version == 1 || version == 2 ? in.Uint(2) & 15 : 0;
    in.Skip(2);
    const std::uint64_t base = in.Uint(baseSize);
    const std::uint64_t extents = in.Uint(2);
    for (std::uint64_t extent = 0; extent < extents && in.Ok(); ++extent) {
      in.Skip(indexSize);
      const std::uint64_t offset = base + in.Uint(offsetSize);
      // Read only to move on to the next extent.
      in.Uint(lengthSize);
      const auto derived = grids.find(id);
      // The descriptor starts in the first extent; later ones are still parsed to keep the reader
      // aligned.
      if (extent != 0 || derived == grids.end()) continue;
      // libheif reads idat extents from the file at the box's start, past its end if the
      // extent says so (a fuzzed descriptor took its size from the next box): so do we.
      const std::span<const std::uint8_t> source =
          method == 1 && idat ? file.subspan(static_cast<std::size_t>(idat->payload.data() - file.data())) : file;
      if (method > 1 || offset >= source.size()) continue;
      if (!OutputFits(source.subspan(static_cast<std::size_t>(offset)), derived->second)) return false;
    }
  }
  return true;
}

}  // namespace gp
