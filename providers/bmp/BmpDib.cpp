#include "providers/bmp/BmpDib.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "providers/core/FileInput.h"
#include "providers/core/Limits.h"

namespace gp::bmp {
namespace {

// A V5 header's embedded profile: where it is, from the start of the header, and how long.
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr std::uint32_t kMaxProfileBytes = 4u << 20;

void ReadEmbeddedProfile(int fd, std::uint64_t fileSize, std::uint64_t infoAt, const std::uint8_t* info, Header& h) {
  if (Le32(info + 56) != kProfileEmbedded) return;
  const std::uint64_t at = infoAt + std::uint64_t{Le32(info + 112)};
  const std::uint32_t size = Le32(info + 116);
  if (size == 0 || size > kMaxProfileBytes || at + size > fileSize) return;
  h.profile.resize(size);
  if (!ReadExactly(fd, at, h.profile.data(), size)) h.profile.clear();
}

}  // namespace

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool ReadExactly(int fd, std::uint64_t offset, void* dest, std::size_t length) {
  return ReadAt(fd, offset, dest, length) == length;
}

bool ParseDib(int fd, std::uint64_t infoAt, std::uint64_t fileSize, DibKind kind, Header& h) {
  std::array<std::uint8_t, 124 + 16> bytes{};
  if (infoAt >= fileSize) return false;
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize - infoAt, bytes.size()));
  if (got < 12 || !ReadExactly(fd, infoAt, bytes.data(), got)) return false;
  const std::uint32_t infoSize = Le32(&bytes[0]);
  const std::uint8_t* info = &bytes[0];
  int paletteEntry = 4;
  std::uint32_t colours = 0;
  if (infoSize == 12) {  // OS/2 core header: 16-bit sizes, 3-byte palette entries
    h.width = Le16(info + 4);
    h.height = Le16(info + 6);
    h.bits = Le16(info + 10);
    paletteEntry = 3;
  } else if (infoSize >= 16 && infoSize <= 124 && got >= 40) {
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
    if (infoSize >= 124 && got >= 124) ReadEmbeddedProfile(fd, fileSize, infoAt, info, h);
  } else {
    return false;
  }
  // An icon's header counts the rows of its colour image and of its mask.
  if (kind == DibKind::kIcon) {
    if (h.topDown) return false;
    h.height /= 2;
    h.alphaIn32 = true;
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
    const std::size_t at = 40;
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
  std::uint64_t headersEnd = infoAt + std::uint64_t{infoSize} + maskBytes;
  if (h.bits <= 8) {
    const std::uint32_t most = 1u << h.bits;
    std::uint32_t count = colours == 0 || colours > most ? most : colours;
    const std::uint64_t at =
        infoAt + std::uint64_t{infoSize} + (h.compression == kBiBitfields && infoSize == 40 ? 12 : 0);
    // Headers that stop before the count of colours (OS/2's) give a shorter palette by starting
    // the pixels where it ends: the palette is what lies between, as other readers take it.
    if (infoSize < 36 && h.pixelOffset > at)
      count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, (h.pixelOffset - at) / paletteEntry));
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
  // writers may leave a gap. An icon's pixels always follow its palette.
  if (h.pixelOffset < headersEnd) h.pixelOffset = headersEnd;
  return h.pixelOffset < fileSize;
}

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
      const bool plain32 = h.bits == 32 && h.compression == kBiRgb && !h.alphaIn32;
      for (int x = 0; x < w; ++x) {
        std::uint8_t* o = out + 4 * x;
        if (h.bits == 32 && h.compression == kBiRgb) {
          // The fourth byte of a BI_RGB pixel is padding, not alpha, except in icons.
          std::memcpy(o, in + 4 * x, 3);
          o[3] = plain32 ? 255 : in[4 * x + 3];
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

}  // namespace gp::bmp
