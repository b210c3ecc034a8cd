// The device-independent bitmap both BMP files and Windows icons hold: its info header (any of
// the OS/2 and Windows sizes), palette, bitfield masks and rows. Every size and offset is
// checked against the file before use.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gp::bmp {

inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kBiRle8 = 1;
inline constexpr std::uint32_t kBiRle4 = 2;
inline constexpr std::uint32_t kBiBitfields = 3;
inline constexpr std::uint32_t kBiAlphaBitfields = 6;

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

  bool alphaIn32 = false;  // an icon: a 32-bit BI_RGB pixel's fourth byte is its alpha

  bool Rle() const { return compression == kBiRle8 || compression == kBiRle4; }
};

enum class DibKind {
  kFile,  // a BMP file's: pixelOffset is set from its file header before parsing
  kIcon,  // an icon's image: twice its height in rows (colour, then the AND mask), no file header
};

// Parses the info header at infoAt and what follows it; false for what no reader takes.
bool ParseDib(int fd, std::uint64_t infoAt, std::uint64_t fileSize, DibKind kind, Header& h);

// One stored row to BGRA.
void ExpandRow(const Header& h, const std::uint8_t* in, std::uint8_t* out);

std::uint32_t Le32(const std::uint8_t* p);
std::uint16_t Le16(const std::uint8_t* p);
// All of length bytes at offset, or false.
bool ReadExactly(int fd, std::uint64_t offset, void* dest, std::size_t length);

}  // namespace gp::bmp
