// Scene-referred fixtures for the HDR families (OpenEXR, Radiance): a picture of linear light
// with highlights above SDR white, and what a thumbnail of it must show: the light averaged by
// the exact area filter, then tone-mapped by the curve HDR video uses, its brightest level white.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "providers/core/LinearShrinker.h"
#include "providers/core/ToneMap.h"
#include "tests/support/CornerFixtures.h"

namespace gp::test {

// The test pattern in linear light (its sRGB values decoded), with a highlight four times as
// bright as white in a square at the lower right and a dim corner at the upper left.
inline FullImage LinearPattern(int width, int height) {
  FullImage image = TestPattern(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double* p = image.At(x, y);
      for (int c = 0; c < 3; ++c) p[c] = p[c] <= 0.04045 ? p[c] / 12.92 : std::pow((p[c] + 0.055) / 1.055, 2.4);
      if (x > width * 5 / 8 && x < width * 7 / 8 && y > height * 5 / 8 && y < height * 7 / 8) p[0] = p[1] = p[2] = 4.0;
      if (x < width / 8 && y < height / 8)
        for (int c = 0; c < 3; ++c) p[c] *= 0.05;
    }
  return image;
}

// The thumbnail a picture of linear light must give at the size given: straight RGBA 0..1 of the
// tone-mapped sRGB bytes, so that MeanDifferenceOnWhite compares it as it is.
inline FullImage ExpectedToneMapped(const FullImage& linear, int width, int height) {
  const FullImage shrunk = BoxShrink(linear, width, height);
  double peak = 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (shrunk.At(x, y)[3] > 0) peak = std::max({peak, shrunk.At(x, y)[0], shrunk.At(x, y)[1], shrunk.At(x, y)[2]});
  const SdrToneMap toneMap(std::min(peak, LinearShrinker::kMaxPeak));
  FullImage out = BlankImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double* p = shrunk.At(x, y);
      std::uint8_t bgr[3];
      toneMap.ToBgr(p[0], p[1], p[2], bgr);
      double* o = out.At(x, y);
      o[0] = bgr[2] / 255.0;
      o[1] = bgr[1] / 255.0;
      o[2] = bgr[0] / 255.0;
      o[3] = p[3];
    }
  return out;
}

}  // namespace gp::test
