// The yardstick for the unusual-file tests of every family: an independent full-size decode,
// shrunk by an exact box filter in double precision to the size our provider chose, and the
// mean difference of both laid on white.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "providers/core/ThumbnailProvider.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ImageMagickReference.h"
#include "tests/support/ProviderHarness.h"

namespace gp::test {

// Straight RGBA in 0..1, rows top first.
struct FullImage {
  int width = 0, height = 0;
  std::vector<double> rgba;
  double* At(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
  const double* At(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

inline FullImage BlankImage(int width, int height) {
  return {width, height, std::vector<double>(static_cast<std::size_t>(width) * height * 4, 0.0)};
}

// ImageMagick's decode of the file's first image (ImageMagickReference.h) in 0..1; width 0 if
// it cannot decode it.
inline FullImage ImageMagickDecode(const std::filesystem::path& path,
                                   ReferenceColours colours = ReferenceColours::kAsStored) {
  const Reference ref = DecodeWithImageMagick(path, colours);
  FullImage image = BlankImage(ref.width, ref.height);
  for (std::size_t i = 0; i < ref.rgba.size(); ++i) image.rgba[i] = ref.rgba[i] / 65535.0;
  return image;
}

// The same for files in other colour spaces (CMYK, Lab), converted to sRGB by ImageMagick.
inline FullImage ImageMagickDecodeToSrgb(const std::filesystem::path& path) {
  return ImageMagickDecode(path, ReferenceColours::kConvertedToSrgb);
}

// Each output pixel is the coverage-weighted mean of the source area under it, in
// premultiplied alpha.
inline FullImage BoxShrink(const FullImage& src, int width, int height) {
  FullImage out = BlankImage(width, height);
  const double sx = static_cast<double>(src.width) / width, sy = static_cast<double>(src.height) / height;
  for (int oy = 0; oy < height; ++oy)
    for (int ox = 0; ox < width; ++ox) {
      double sum[4] = {}, area = 0;
      const double x0 = ox * sx, x1 = (ox + 1) * sx, y0 = oy * sy, y1 = (oy + 1) * sy;
      for (int y = static_cast<int>(y0); y < src.height && y < y1; ++y) {
        const double wy = std::min<double>(y1, y + 1) - std::max<double>(y0, y);
        for (int x = static_cast<int>(x0); x < src.width && x < x1; ++x) {
          const double w = wy * (std::min<double>(x1, x + 1) - std::max<double>(x0, x));
          const double* p = src.At(x, y);
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3] * w;
          sum[3] += p[3] * w;
          area += w;
        }
      }
      double* o = out.At(ox, oy);
      for (int c = 0; c < 3; ++c) o[c] = sum[3] > 0 ? sum[c] / sum[3] : 0;
      o[3] = area > 0 ? sum[3] / area : 0;
    }
  return out;
}

// Mean absolute difference per colour channel, 0..255, of our picture and the reference
// shrunk to its size, both laid on white. Huge when the sizes disagree.
inline double MeanDifferenceOnWhite(const Picture& picture, const FullImage& reference) {
  if (picture.Empty() || reference.width == 0) return 1e9;
  const FullImage shrunk = BoxShrink(reference, picture.width, picture.height);
  double sum = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* ours = picture.Row(y) + static_cast<std::size_t>(x) * 4;
      const double* theirs = shrunk.At(x, y);
      for (int c = 0; c < 3; ++c) {
        const double mine = (ours[2 - c] * ours[3] + 255.0 * (255 - ours[3])) / 255.0;
        const double ref = 255.0 * (theirs[c] * theirs[3] + (1 - theirs[3]));
        sum += std::abs(mine - ref);
      }
    }
  return sum / (3.0 * picture.width * picture.height);
}

// Renders the file into the box and checks the size it was fitted to (enlarged only for vector
// formats) and its mean difference from the reference.
inline void ExpectCloseAtFittedSize(const ThumbnailProvider& provider, const std::filesystem::path& path, Box box,
                                    const FullImage& reference, double tolerance, bool vector = false) {
  Picture pic;
  ASSERT_EQ(RenderFile(provider, path, box, pic), Verdict::kOk);
  const FittedSize fit = FitInBox(reference.width, reference.height, box, vector);
  ASSERT_EQ(pic.width, fit.width);
  ASSERT_EQ(pic.height, fit.height);
  EXPECT_LT(MeanDifferenceOnWhite(pic, reference), tolerance);
}

// The smooth, colourful picture the fixtures are made from: hue across, lightness down, and
// a sharp-edged bar so that a shifted or mirrored decode shows.
inline FullImage TestPattern(int width, int height) {
  FullImage image = BlankImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double* p = image.At(x, y);
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      p[0] = 0.5 + 0.5 * std::sin(6.2832 * u);
      p[1] = 0.5 + 0.5 * std::sin(6.2832 * (u + 0.33)) * (1 - v);
      p[2] = v;
      p[3] = 1;
      if (x > width / 8 && x < width / 4 && y < height / 3) p[0] = p[1] = p[2] = 0;
    }
  return image;
}

}  // namespace gp::test
