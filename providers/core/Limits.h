// Bounds every raster provider applies before it allocates anything a file header asks for.
#pragma once

#include <cstdint>

namespace gp {

// Sides and pixel counts beyond these are refused: no genuine picture needs them, and a
// forged header must not make us allocate or decode gigabytes.
inline constexpr std::uint32_t kMaxRasterSide = 65535;
inline constexpr std::uint64_t kMaxRasterPixels = 256ull * 1000 * 1000;
// Formats that must be decoded whole (no streaming) get at most this many pixels in memory.
inline constexpr std::uint64_t kMaxWholeDecodePixels = 64ull * 1000 * 1000;
// Files read into memory whole (WebP, GIF, BMP) are refused past this size.
inline constexpr std::uint64_t kMaxRasterFileBytes = 512ull * 1024 * 1024;

inline bool WithinRasterLimits(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxRasterSide && height <= kMaxRasterSide &&
         width * height <= kMaxRasterPixels;
}

}  // namespace gp
