// The test pattern (CornerFixtures.h) written as a PNG, with alpha where asked, for the encoders
// of the families that have no writer of their own here (cjxl, opj_compress).
#pragma once

#include <lcms2.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pngwriter/PngWriter.h"
#include "providers/core/IccToSrgb.h"
#include "tests/support/CornerFixtures.h"
#include "tests/support/QuadrantFormats.h"

namespace gp::test {

// Alpha falling from opaque at the left to a tenth at the right.
inline FullImage WithFadingAlpha(FullImage image) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.At(x, y)[3] = 1.0 - 0.9 * x / std::max(1, image.width - 1);
  return image;
}

inline std::filesystem::path WritePatternPng(const FullImage& image, const std::string& name, bool alpha) {
  const int channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < image.rgba.size(); ++i)
    if (alpha || i % 4 != 3)
      bytes.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(image.rgba[i], 0.0, 1.0) * 255)));
  const auto path = ScratchDir() / name;
  EXPECT_TRUE(WritePng(path.string(), image.width, image.height, alpha, bytes.data(),
                       static_cast<std::size_t>(image.width) * channels));
  return path;
}

// The pattern's sRGB colours as Display P3 values, with the Display P3 profile attached: a
// decoder that ignores the profile shows it washed out.
inline std::filesystem::path DisplayP3Png(const FullImage& srgb) {
  const std::vector<std::uint8_t> p3 = ProfileForCicp(12, 13);
  const auto profile = ScratchDir() / "display-p3.icc";
  std::ofstream(profile, std::ios::binary).write(reinterpret_cast<const char*>(p3.data()), p3.size());
  cmsHPROFILE from = cmsCreate_sRGBProfile();
  cmsHPROFILE to = cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size()));
  // Doubles, red, green, blue and an alpha passed through.
  constexpr cmsUInt32Number kRgbaDouble =
      FLOAT_SH(1) | COLORSPACE_SH(PT_RGB) | EXTRA_SH(1) | CHANNELS_SH(3) | BYTES_SH(0);
  cmsHTRANSFORM transform =
      cmsCreateTransform(from, kRgbaDouble, to, kRgbaDouble, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA);
  FullImage converted = srgb;
  cmsDoTransform(transform, srgb.rgba.data(), converted.rgba.data(),
                 static_cast<cmsUInt32Number>(srgb.width * srgb.height));
  cmsDeleteTransform(transform);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  const auto plain = WritePatternPng(converted, "p3-plain.png", false);
  const auto tagged = ScratchDir() / "p3.png";
  EXPECT_EQ(test::Run("convert " + Quoted(plain) + " -profile " + Quoted(profile) + " " + Quoted(tagged)), 0);
  return tagged;
}

}  // namespace gp::test
