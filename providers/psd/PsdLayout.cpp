/*
 * Reads a Photoshop file's sections in order, from header to composite, and records what a
 * renderer needs without decoding pixels. One Reader carries the file position through all of it,
 * and each section's end is worked out from its stated length, so contents that are skipped or
 * half read do not shift the next section. Damage up to the image resources fails with a reason;
 * damage after them still returns the layout.
 */
#include "providers/psd/PsdLayout.h"

#include "providers/core/FileInput.h"

namespace gp {
namespace {

constexpr std::uint32_t kMaxPsdSide = 30000, kMaxPsbSide = 300000;
// Resources worth holding: profiles and thumbnails are at most a few MB.
constexpr std::uint64_t kMaxResourceBytes = 64ull * 1024 * 1024;

// Big-endian numbers from one moving position. They are widened to 64 bits, and the target is
// changed only when all the bytes were there.
class Reader {
 public:
  Reader(int fd, std::uint64_t size) : in_(fd), size_(size) {}
  bool Bytes(void* dest, std::size_t n) { return in_.Read(dest, n) == n; }
  bool U8(std::uint64_t& v) { return Be(v, 1); }
  bool U16(std::uint64_t& v) { return Be(v, 2); }
  bool U32(std::uint64_t& v) { return Be(v, 4); }
  // The large form widens certain lengths from 4 bytes to 8.
  bool Length(std::uint64_t& v, bool large) { return Be(v, large ? 8 : 4); }
  std::uint64_t Tell() const { return in_.Tell(); }
  // The end of the file itself is a valid target, since a section may finish exactly there.
  bool SeekTo(std::uint64_t at) { return at <= size_ && in_.Seek(at); }
  // Whether n bytes from here lie within the file.
  bool Fits(std::uint64_t n) const { return Tell() <= size_ && n <= size_ - Tell(); }

 private:
  bool Be(std::uint64_t& v, int n) {
    std::uint8_t b[8];
    if (!Bytes(b, static_cast<std::size_t>(n))) return false;
    v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[i];
    return true;
  }
  FdReader in_;
  std::uint64_t size_;
};

// Walks the resource records up to end and keeps the few that the layout uses. False means a
// damaged record or a profile too large to hold.
bool ReadResources(Reader& in, std::uint64_t end, PsdLayout& layout) {
  // Twelve bytes is the smallest record: signature 4, id 2, empty name with padding 2, length 4. A
  // shorter remainder is ignored.
  while (in.Tell() + 12 <= end) {
    char signature[4];
    std::uint64_t id = 0, nameLength = 0, length = 0;
    // An empty name takes 2 bytes in all, and a name of 4 takes 6: its length, the text and one of
    // padding.
    if (!in.Bytes(signature, 4) || !in.U16(id) || !in.U8(nameLength)) return false;
    // The Pascal name with its length byte is padded to an even size.
    if (!in.SeekTo(in.Tell() + nameLength + ((nameLength + 1) % 2)) || !in.U32(length)) return false;
    const std::uint64_t start = in.Tell();
    // The min makes the room left 0 when the record's header already ran past end, where a plain
    // subtraction would wrap.
    if (length > end - std::min(end, start)) return false;
    // Reads length bytes from the current position. It sees length by reference, so the thumbnail
    // branch can shorten it first.
    const auto take = [&](std::vector<std::uint8_t>& into) {
      if (length > kMaxResourceBytes) return false;
      into.resize(static_cast<std::size_t>(length));
      return in.Bytes(into.data(), into.size());
    };
    if (id == 1039 && !take(layout.icc)) return false;
    if (id == 1036 && length > 28) {
      std::uint64_t format = 0, width = 0, height = 0;
      if (!in.U32(format) || !in.U32(width) || !in.U32(height) || !in.SeekTo(start + 28)) return false;
      // A 28-byte header precedes the JPEG, so only the rest is taken. The full length is put back
      // afterwards for the step to the next record.
      length -= 28;
      if (format == 1 && take(layout.thumbnailJpeg)) {
        layout.thumbnailWidth = static_cast<int>(std::min<std::uint64_t>(width, 65535));
        layout.thumbnailHeight = static_cast<int>(std::min<std::uint64_t>(height, 65535));
      }
      length += 28;
    }
    std::uint64_t value = 0;
    if (id == 1047 && length >= 2 && in.U16(value)) layout.transparentIndex = static_cast<int>(value);
    // The first four bytes are read only to get past them; the fifth overwrites value and is the
    // flag.
    if (id == 1057 && length >= 5 && in.U32(value) && in.U8(value)) layout.compositeIsReal = value != 0;
    if (id == 1006 || id == 1045) layout.namesAlphaChannels = true;
    // Counted from the start of the data, so it does not matter how much the branches read. Odd
    // lengths are padded: 5 bytes take up 6.
    if (!in.SeekTo(start + length + (length % 2))) return false;
  }
  return true;
}

}  // namespace

// failure is set only when nothing is returned.
std::optional<PsdLayout> ReadPsdLayout(int fd, std::uint64_t fileSize, std::string& failure) {
  Reader in(fd, fileSize);
  PsdLayout layout;
  char signature[4];
  std::uint64_t version = 0, channels = 0, height = 0, width = 0, depth = 0, mode = 0, length = 0;
  if (!in.Bytes(signature, 4) || !in.U16(version) || !in.SeekTo(12) || !in.U16(channels) || !in.U32(height) ||
      !in.U32(width) || !in.U16(depth) || !in.U16(mode)) {
    failure = "header cut short";
    return std::nullopt;
  }
  layout.large = version == 2;
  const std::uint64_t maxSide = layout.large ? kMaxPsbSide : kMaxPsdSide;
  if (channels < 1 || channels > 56 || width < 1 || height < 1 || width > maxSide || height > maxSide ||
      (depth != 1 && depth != 8 && depth != 16 && depth != 32)) {
    failure = "header out of bounds";
    return std::nullopt;
  }
  if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 4 && mode != 7 && mode != 8 && mode != 9) {
    failure = "colour mode not read";
    return std::nullopt;
  }
  // One bit a pixel is the bitmap mode's only depth and no other's; palettes index 8-bit samples.
  if ((mode == 0) != (depth == 1) || (mode == 2 && depth != 8)) {
    failure = "depth " + std::to_string(depth) + " does not go with colour mode " + std::to_string(mode);
    return std::nullopt;
  }
  layout.channels = static_cast<int>(channels);
  layout.width = static_cast<std::uint32_t>(width);
  layout.height = static_cast<std::uint32_t>(height);
  layout.depth = static_cast<int>(depth);
  layout.mode = static_cast<PsdMode>(mode);

  // Colour mode data: the palette of an indexed picture.
  if (!in.U32(length) || !in.Fits(length)) {
    failure = "colour mode data cut short";
    return std::nullopt;
  }
  // Fixed before the palette is read, as the resources begin here however much of this section is
  // used.
  const std::uint64_t resourcesAt = in.Tell() + length;
  if (layout.mode == PsdMode::kIndexed) {
    layout.palette.resize(768);
    if (length < 768 || !in.Bytes(layout.palette.data(), 768)) {
      failure = "palette cut short";
      return std::nullopt;
    }
  }
  if (!in.SeekTo(resourcesAt) || !in.U32(length) || !in.Fits(length) ||
      !ReadResources(in, in.Tell() + length, layout) || !in.SeekTo(resourcesAt + 4 + length)) {
    failure = "image resources cut short";
    return std::nullopt;
  }
  // Layer and mask information: only the layer count's sign matters here. A file cut within it
  // keeps what its resources hold (the thumbnail).
  const std::uint64_t layersAt = in.Tell();
  std::uint64_t layerInfo = 0, count = 0;
  if (in.Length(length, layout.large) && in.Fits(length)) {
    // Fits has to come first: an 8-byte length near 2^64 would wrap this sum.
    const std::uint64_t compositeAt = in.Tell() + length;
    // The least size is the inner length field plus the 2-byte count: 4 + 2 or 8 + 2. The count is
    // signed, so its top bit tells a negative one: -3 is stored as FFFD.
    if (length >= (layout.large ? 10u : 6u) && in.Length(layerInfo, layout.large) && layerInfo >= 2 && in.U16(count))
      layout.layersNegative = (count & 0x8000) != 0;
    // Set only when at least two bytes follow the layers; otherwise imageData keeps its default.
    if (compositeAt + 2 <= fileSize) layout.imageData = compositeAt;
  }
  (void)layersAt;
  return layout;
}

}  // namespace gp
