// Straight alpha from premultiplied samples (cairo's surfaces, libtiff's RGBA raster), the one
// rounding every provider uses: to nearest, clamped, colour 0 where alpha is 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace gp {

inline std::uint8_t Unpremultiply(std::uint32_t sample, std::uint32_t alpha) {
  if (alpha == 0) return 0;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (sample * 255 + alpha / 2) / alpha));
}

// count pixels of four bytes with alpha last (RGBA or BGRA), in place.
inline void UnpremultiplyPixels(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    const std::uint32_t alpha = pixels[3];
    if (alpha == 255) continue;
    for (int c = 0; c < 3; ++c) pixels[c] = Unpremultiply(pixels[c], alpha);
  }
}

}  // namespace gp
