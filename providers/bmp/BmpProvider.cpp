// BMP thumbnails with a small reader of our own: uncompressed 1/4/8-bit palette, 16/24/32-bit
// (BI_RGB and BI_BITFIELDS) rows, bottom-up or top-down. Rows are read with pread in display
// order, so bottom-up files stream too and nothing is held whole; run-length files (BmpRle.h)
// are decoded whole within the whole-decode bound. Every size and offset in the headers is
// checked against the file before use.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "providers/bmp/BmpFamily.h"
#include "providers/bmp/BmpRle.h"
#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/Limits.h"

namespace gp {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// All of length bytes at offset, or false.
bool ReadExactly(int fd, std::uint64_t offset, void* dest, std::size_t length) {
  return ReadAt(fd, offset, dest, length) == length;
}

// One channel of a BI_BITFIELDS pixel: where its mask sits and how to stretch it to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  std::uint8_t Of(std::uint32_t pixel, std::uint8_t absent) const {
    if (mask == 0 || max == 0) return absent;
    // 64-bit: a mask may be up to 32 bits wide.
    return static_cast<std::uint8_t>((std::uint64_t{(pixel & mask) >> shift} * 255 + max / 2) / max);
  }
};

struct Header {
  std::uint64_t pixelOffset = 0;
  int width = 0, height = 0;
  bool topDown = false;
  int bits = 0;
  std::uint32_t compression = kBiRgb;
  Channel red, green, blue, alpha;
  std::vector<std::array<std::uint8_t, 4>> palette;  // BGRA
  std::size_t stride = 0;
  std::vector<std::uint8_t> profile;  // an embedded ICC profile (V5 headers), empty when none

  bool Rle() const { return compression == kBiRle8 || compression == kBiRle4; }
};

// A V5 header's embedded profile: where it is, from the start of the header, and how long.
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr std::uint32_t kMaxProfileBytes = 4u << 20;

void ReadEmbeddedProfile(int fd, std::uint64_t fileSize, const std::uint8_t* info, Header& h) {
  if (Le32(info + 56) != kProfileEmbedded) return;
  const std::uint64_t at = 14 + std::uint64_t{Le32(info + 112)};
  const std::uint32_t size = Le32(info + 116);
  if (size == 0 || size > kMaxProfileBytes || at + size > fileSize) return;
  h.profile.resize(size);
  if (!ReadExactly(fd, at, h.profile.data(), size)) h.profile.clear();
}

bool ParseHeader(int fd, std::uint64_t fileSize, Header& h) {
  std::array<std::uint8_t, 14 + 124 + 16> bytes{};
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, bytes.size()));
  if (got < 26 || !ReadExactly(fd, 0, bytes.data(), got)) return false;
  h.pixelOffset = Le32(&bytes[10]);
  const std::uint32_t infoSize = Le32(&bytes[14]);
  const std::uint8_t* info = &bytes[14];
  int paletteEntry = 4;
  std::uint32_t colours = 0;
  if (infoSize == 12) {  // OS/2 core header: 16-bit sizes, 3-byte palette entries
    h.width = Le16(info + 4);
    h.height = Le16(info + 6);
    h.bits = Le16(info + 10);
    paletteEntry = 3;
  } else if (infoSize >= 16 && infoSize <= 124 && got >= 14 + 40) {
    // Windows headers and OS/2 2.x ones, which may stop after any field from the 16th byte
    // on: the fields they leave out are zero (BI_RGB, a full palette).
    const auto w = static_cast<std::int32_t>(Le32(info + 4));
    const auto ht = static_cast<std::int32_t>(Le32(info + 8));
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return false;
    h.width = w;
    h.topDown = ht < 0;
    h.height = ht < 0 ? -ht : ht;
    h.bits = Le16(info + 14);
    if (infoSize >= 20) h.compression = Le32(info + 16);
    if (infoSize >= 36) colours = Le32(info + 32);
    if (infoSize >= 124 && got >= 14 + 124) ReadEmbeddedProfile(fd, fileSize, info, h);
  } else {
    return false;
  }
  if (!WithinRasterLimits(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(h.height))) return false;
  const bool bitfields = h.compression == kBiBitfields || h.compression == kBiAlphaBitfields;
  const bool rle = (h.compression == kBiRle8 && h.bits == 8) || (h.compression == kBiRle4 && h.bits == 4);
  if (h.compression != kBiRgb && !rle && !(bitfields && (h.bits == 16 || h.bits == 32))) return false;
  // Run-length rows run from the bottom up by definition.
  if (rle && h.topDown) return false;
  switch (h.bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return false;
  }
  // Masks sit inside a V2+ header, or just after a 40-byte one.
  if (bitfields) {
    const std::size_t at = 14 + 40;
    const std::size_t count = h.compression == kBiAlphaBitfields || infoSize >= 56 ? 4 : 3;
    if (got < at + count * 4) return false;
    h.red = Channel(Le32(&bytes[at]));
    h.green = Channel(Le32(&bytes[at + 4]));
    h.blue = Channel(Le32(&bytes[at + 8]));
    if (count == 4) h.alpha = Channel(Le32(&bytes[at + 12]));
  } else if (h.bits == 16) {
    h.red = Channel(0x7c00);
    h.green = Channel(0x03e0);
    h.blue = Channel(0x001f);
  }
  const std::uint64_t maskBytes = bitfields && infoSize == 40 ? (h.compression == kBiAlphaBitfields ? 16 : 12) : 0;
  std::uint64_t headersEnd = 14 + std::uint64_t{infoSize} + maskBytes;
  if (h.bits <= 8) {
    const std::uint32_t most = 1u << h.bits;
    const std::uint32_t count = colours == 0 || colours > most ? most : colours;
    const std::uint64_t at = 14 + std::uint64_t{infoSize} + (h.compression == kBiBitfields && infoSize == 40 ? 12 : 0);
    std::vector<std::uint8_t> raw(count * static_cast<std::size_t>(paletteEntry));
    if (at + raw.size() > fileSize || !ReadExactly(fd, at, raw.data(), raw.size())) return false;
    headersEnd = at + raw.size();
    // Entries past the palette stay black, as in other readers.
    h.palette.assign(most, {0, 0, 0, 255});
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = &raw[i * static_cast<std::size_t>(paletteEntry)];
      h.palette[i] = {e[0], e[1], e[2], 255};
    }
  }
  h.stride = (static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.bits) + 31) / 32 * 4;
  // An offset that points back into the headers or the palette is a writer's mistake; other
  // readers start the pixels where the palette ends, and so do we. A larger offset is kept:
  // writers may leave a gap.
  if (h.pixelOffset < headersEnd) h.pixelOffset = headersEnd;
  return h.pixelOffset < fileSize;
}

// One stored row to BGRA.
void ExpandRow(const Header& h, const std::uint8_t* in, std::uint8_t* out) {
  const int w = h.width;
  switch (h.bits) {
    case 1:
    case 4:
    case 8: {
      const int perByte = 8 / h.bits;
      const unsigned mask = (1u << h.bits) - 1;
      for (int x = 0; x < w; ++x) {
        const int shift = 8 - h.bits * (x % perByte + 1);
        const unsigned index = (in[x / perByte] >> shift) & mask;
        std::memcpy(out + 4 * x, h.palette[index].data(), 4);
      }
      return;
    }
    case 24:
      for (int x = 0; x < w; ++x) {
        std::memcpy(out + 4 * x, in + 3 * x, 3);
        out[4 * x + 3] = 255;
      }
      return;
    case 16:
    case 32: {
      const bool plain32 = h.bits == 32 && h.compression == kBiRgb;
      for (int x = 0; x < w; ++x) {
        std::uint8_t* o = out + 4 * x;
        if (plain32) {
          // The fourth byte of a BI_RGB pixel is padding, not alpha.
          std::memcpy(o, in + 4 * x, 3);
          o[3] = 255;
          continue;
        }
        const std::uint32_t pixel = h.bits == 16 ? Le16(in + 2 * x) : Le32(in + 4 * x);
        o[0] = h.blue.Of(pixel, 0);
        o[1] = h.green.Of(pixel, 0);
        o[2] = h.red.Of(pixel, 0);
        o[3] = h.alpha.Of(pixel, 255);
      }
      return;
    }
  }
}

Verdict RenderRle(const SourceFile& file, const Header& h, Box box, Picture& out) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
  const std::uint64_t length = file.Size() - h.pixelOffset;
  if (pixels > kMaxWholeDecodePixels || length > kMaxRasterFileBytes) return Verdict::kBroken;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
  if (!ReadExactly(file.Fd(), h.pixelOffset, data.data(), data.size())) return Verdict::kBroken;
  std::vector<std::uint8_t> bgra;
  if (!DecodeBmpRle(data, h.width, h.height, h.bits, h.topDown, h.palette, bgra)) return Verdict::kBroken;
  const FittedSize fit = FitInBox(h.width, h.height, box, false);
  out = Downscale(bgra.data(), static_cast<std::size_t>(h.width) * 4, h.width, h.height, RowFormat::kBgra8, fit.width,
                  fit.height);
  out.SetSource(h.width, h.height);
  ConvertToSrgb(h.profile, false, out);
  return Verdict::kOk;
}

class BmpProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "BMP"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override {
    if (head.size() < 18 || head[0] != 'B' || head[1] != 'M') return false;
    const std::uint32_t infoSize = Le32(head.data() + 14);
    return infoSize == 12 || (infoSize >= 16 && infoSize <= 124);
  }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    Header h;
    if (!ParseHeader(file.Fd(), file.Size(), h)) return Verdict::kBroken;
    if (h.Rle()) return RenderRle(file, h, box, out);
    // A file holding less than an eighth of its rows is broken rather than a thumbnail
    // that is mostly blank (and a forged size must not cost a full-size pass).
    const std::uint64_t storedRows = (file.Size() - h.pixelOffset) / h.stride;
    if (storedRows == 0 || storedRows * 8 < static_cast<std::uint64_t>(h.height)) return Verdict::kBroken;
    const FittedSize fit = FitInBox(h.width, h.height, box, false);
    Downscaler scaler(h.width, h.height, fit.width, fit.height, RowFormat::kBgra8);
    std::vector<std::uint8_t> stored(h.stride);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(h.width) * 4);
    for (int y = 0; y < h.height; ++y) {
      const int storedRow = h.topDown ? y : h.height - 1 - y;
      const std::uint64_t at = h.pixelOffset + static_cast<std::uint64_t>(storedRow) * h.stride;
      // A short file loses rows; they show as transparent (at the top for bottom-up files).
      if (at + h.stride <= file.Size() && ReadExactly(file.Fd(), at, stored.data(), stored.size())) {
        ExpandRow(h, stored.data(), row.data());
      } else {
        std::fill(row.begin(), row.end(), 0);
      }
      scaler.PushRows(row.data(), row.size(), 1);
    }
    out = scaler.Finish();
    out.SetSource(h.width, h.height);
    ConvertToSrgb(h.profile, false, out);
    return Verdict::kOk;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeBmpProvider() { return std::make_unique<BmpProvider>(); }

}  // namespace gp
