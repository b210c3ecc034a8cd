#include "providers/core/Downscaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "providers/core/Orientation.h"

namespace gp {
namespace {

int Channels(RowFormat format) { return BytesPerPixel(format); }

// Straight BGRA of one source pixel, whatever the format.
std::array<double, 4> SourceBgra(const std::uint8_t* p, RowFormat format) {
  switch (format) {
    case RowFormat::kRgba8: return {double(p[2]), double(p[1]), double(p[0]), double(p[3])};
    case RowFormat::kBgra8: return {double(p[0]), double(p[1]), double(p[2]), double(p[3])};
    case RowFormat::kRgb8: return {double(p[2]), double(p[1]), double(p[0]), 255.0};
    case RowFormat::kGrayAlpha8: return {double(p[0]), double(p[0]), double(p[0]), double(p[1])};
    case RowFormat::kGray8: return {double(p[0]), double(p[0]), double(p[0]), 255.0};
  }
  return {};
}

double Overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// The definition of the result, computed the slow way in double precision: each output pixel
// is the premultiplied mean of the source area under it; rows past rowsGiven are transparent.
Picture ReferenceDownscale(const std::vector<std::uint8_t>& src, int sw, int sh, RowFormat format, int dw, int dh,
                           int rowsGiven) {
  Picture out{dw, dh, std::vector<std::uint8_t>(static_cast<std::size_t>(dw) * dh * 4)};
  const double sx = double(sw) / dw, sy = double(sh) / dh;
  const int c = Channels(format);
  for (int oy = 0; oy < dh; ++oy)
    for (int ox = 0; ox < dw; ++ox) {
      double sum[4] = {}, area = 0;
      for (int y = int(oy * sy); y < std::min(sh, int(std::ceil((oy + 1) * sy))); ++y)
        for (int x = int(ox * sx); x < std::min(sw, int(std::ceil((ox + 1) * sx))); ++x) {
          const double w = Overlap(oy * sy, (oy + 1) * sy, y, y + 1) * Overlap(ox * sx, (ox + 1) * sx, x, x + 1);
          area += w;
          if (y >= rowsGiven) continue;
          const auto p = SourceBgra(&src[(static_cast<std::size_t>(y) * sw + x) * c], format);
          for (int k = 0; k < 3; ++k) sum[k] += w * p[k] * p[3];
          sum[3] += w * p[3];
        }
      std::uint8_t* px = out.Row(oy) + ox * 4;
      for (int k = 0; k < 3; ++k) px[k] = sum[3] > 0 ? std::uint8_t(std::lround(sum[k] / sum[3])) : 0;
      px[3] = std::uint8_t(std::lround(sum[3] / area));
    }
  return out;
}

TEST(Downscaler, MatchesTheAreaAverageForEveryFormatAndFactor) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // Integer, fractional and extreme factors, identity, widths that leave vector remainders,
  // one-pixel sides, and enlargement (which the contract does not need but must not break).
  const Case sizes[] = {{64, 48, 16, 12}, {37, 23, 10, 7}, {17, 5, 17, 5},
                        {1000, 3, 7, 1},  {3, 700, 1, 9},  {255, 255, 256 / 3, 256 / 3},
                        {5, 4, 9, 7},     {1, 1, 1, 1}};
  const RowFormat formats[] = {RowFormat::kRgba8, RowFormat::kBgra8, RowFormat::kRgb8, RowFormat::kGray8,
                               RowFormat::kGrayAlpha8};
  std::uint32_t seed = 7;
  for (const Case& size : sizes)
    for (const RowFormat format : formats) {
      const std::string label = std::to_string(size.sw) + "x" + std::to_string(size.sh) + " to " +
                                std::to_string(size.dw) + "x" + std::to_string(size.dh) + " format " +
                                std::to_string(static_cast<int>(format));
      SCOPED_TRACE(label);
      std::vector<std::uint8_t> src(static_cast<std::size_t>(size.sw) * size.sh * Channels(format));
      for (auto& byte : src) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
      }
      const Picture want = ReferenceDownscale(src, size.sw, size.sh, format, size.dw, size.dh, size.sh);
      const Picture got = Downscale(src.data(), static_cast<std::size_t>(size.sw) * Channels(format), size.sw, size.sh,
                                    format, size.dw, size.dh);
      ASSERT_EQ(got.width, size.dw);
      ASSERT_EQ(got.height, size.dh);
      int worst = 0;
      for (std::size_t i = 0; i < got.bgra.size(); ++i) {
        // Colour under almost no alpha is ill-defined; compare it only where it shows.
        if (i % 4 != 3 && want.bgra[i - i % 4 + 3] < 8) continue;
        worst = std::max(worst, std::abs(int(got.bgra[i]) - int(want.bgra[i])));
      }
      EXPECT_LE(worst, 1);
    }
}

TEST(Downscaler, IdentitySizeReturnsTheSourceExactly) {
  // At 1:1 nothing may drift, even colour under very low alpha.
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 33 * 3; ++i)
    rgba.insert(rgba.end(), {std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i), std::uint8_t(1 + i % 255)});
  const Picture out = Downscale(rgba.data(), 33 * 4, 33, 3, RowFormat::kRgba8, 33, 3);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    ASSERT_EQ(out.bgra[i + 0], rgba[i + 2]) << i;
    ASSERT_EQ(out.bgra[i + 1], rgba[i + 1]) << i;
    ASSERT_EQ(out.bgra[i + 2], rgba[i + 0]) << i;
    ASSERT_EQ(out.bgra[i + 3], rgba[i + 3]) << i;
  }
}

TEST(Downscaler, TruncationInsideAnOutputRowGivesPartialCoverage) {
  // 10 rows to 2: the second output row gets 2 of its 5 rows, so 40% of the alpha, colour intact;
  // for opaque formats the coverage becomes alpha in the same way.
  for (const RowFormat format : {RowFormat::kRgba8, RowFormat::kRgb8, RowFormat::kGray8}) {
    const int c = Channels(format);
    std::vector<std::uint8_t> src(static_cast<std::size_t>(8) * 10 * c, 200);
    Downscaler scaler(8, 10, 4, 2, format);
    scaler.PushRows(src.data(), 8 * c, 7);
    EXPECT_EQ(scaler.RowsPushed(), 7);
    const Picture got = scaler.Finish();
    const Picture want = ReferenceDownscale(src, 8, 10, format, 4, 2, 7);
    EXPECT_EQ(got.bgra, want.bgra) << static_cast<int>(format);
    EXPECT_EQ(got.Row(1)[3], format == RowFormat::kRgba8 ? 80 : 102);  // 40% of alpha 200 or 255
    EXPECT_EQ(got.Row(1)[0], 200);
    EXPECT_EQ(got.Row(0)[3], format == RowFormat::kRgba8 ? 200 : 255);
  }
}

TEST(Downscaler, RowsPastTheSourceHeightAreIgnored) {
  std::vector<std::uint8_t> rows(4 * 6, 90);
  Downscaler scaler(4, 3, 2, 1, RowFormat::kGray8);
  scaler.PushRows(rows.data(), 4, 6);
  EXPECT_EQ(scaler.RowsPushed(), 3);
  const Picture out = scaler.Finish();
  EXPECT_EQ(out.bgra[0], 90);
  EXPECT_EQ(out.bgra[3], 255);
}

TEST(Downscaler, AveragesAreasExactly) {
  // 4x2 grey ramp halved to 2x1: each output is the mean of a 2x2 block.
  const std::vector<std::uint8_t> grey = {0, 100, 200, 40, 20, 60, 100, 120};
  const Picture out = Downscale(grey.data(), 4, 4, 2, RowFormat::kGray8, 2, 1);
  ASSERT_EQ(out.width, 2);
  ASSERT_EQ(out.height, 1);
  EXPECT_EQ(out.bgra[0], 45);   // (0+100+20+60)/4
  EXPECT_EQ(out.bgra[4], 115);  // (200+40+100+120)/4
  EXPECT_EQ(out.bgra[3], 255);
}

TEST(Downscaler, TransparentNeighboursLeaveNoDarkHalo) {
  // A red opaque pixel next to a fully transparent black one: the mean keeps pure red colour
  // at half coverage, as premultiplied averaging must.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 0, 0, 0};
  const Picture out = Downscale(rgba.data(), 8, 2, 1, RowFormat::kRgba8, 1, 1);
  EXPECT_EQ(out.bgra[2], 255);  // red
  EXPECT_EQ(out.bgra[1], 0);
  EXPECT_EQ(out.bgra[3], 128);  // half covered
}

TEST(Downscaler, FractionalFactorKeepsFlatColourFlat) {
  std::vector<std::uint8_t> rgb(7 * 5 * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 10;
    rgb[i + 1] = 20;
    rgb[i + 2] = 30;
  }
  const Picture out = Downscale(rgb.data(), 21, 7, 5, RowFormat::kRgb8, 3, 2);
  for (std::size_t i = 0; i < out.bgra.size(); i += 4) {
    EXPECT_EQ(out.bgra[i], 30);
    EXPECT_EQ(out.bgra[i + 1], 20);
    EXPECT_EQ(out.bgra[i + 2], 10);
    EXPECT_EQ(out.bgra[i + 3], 255);
  }
}

TEST(Downscaler, MissingRowsOfATruncatedSourceStayTransparent) {
  std::vector<std::uint8_t> row(4 * 4, 255);
  Downscaler scaler(4, 4, 2, 2, RowFormat::kRgba8);
  scaler.PushRows(row.data(), 16, 1);
  scaler.PushRows(row.data(), 16, 1);
  const Picture out = scaler.Finish();
  EXPECT_EQ(out.bgra[3], 255);  // top output row complete
  EXPECT_EQ(out.bgra[2 * 4 - 1], 255);
  EXPECT_EQ(out.bgra[4 * 2 + 3], 0);  // bottom output row never arrived
}

TEST(Downscaler, TurnsForDisplayExactlyAsTurningTheFinishedPicture) {
  // Every orientation on a non-square shrink, whole and cut off inside an output row, so that
  // each stored row, its direction and the transparent rows of the cut land where turning the
  // upright result puts them.
  struct Case {
    int sw, sh, dw, dh, rowsGiven;
  };
  const Case cases[] = {{29, 17, 7, 5, 17}, {29, 17, 7, 5, 9}, {6, 11, 6, 11, 11}};
  for (const Case& c : cases)
    for (int exif = 1; exif <= 8; ++exif) {
      SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " rows " + std::to_string(c.rowsGiven) +
                   " orientation " + std::to_string(exif));
      std::vector<std::uint8_t> src(static_cast<std::size_t>(c.sw) * c.sh * 4);
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 37 + i / 4);
      const Orientation orientation = OrientationFromExif(exif);
      Downscaler upright(c.sw, c.sh, c.dw, c.dh, RowFormat::kRgba8);
      Downscaler turned(c.sw, c.sh, c.dw, c.dh, RowFormat::kRgba8, orientation);
      upright.PushRows(src.data(), static_cast<std::size_t>(c.sw) * 4, c.rowsGiven);
      turned.PushRows(src.data(), static_cast<std::size_t>(c.sw) * 4, c.rowsGiven);
      const Picture want = ApplyOrientation(upright.Finish(), orientation);
      const Picture got = turned.Finish();
      ASSERT_EQ(got.width, want.width);
      ASSERT_EQ(got.height, want.height);
      EXPECT_EQ(got.bgra, want.bgra);
    }
}

TEST(FitInBox, KeepsAspectNeverEnlargesRasterAndFillsForVector) {
  struct Case {
    double w, h;
    Box box;
    bool enlarge;
    int ew, eh;
  };
  const Case cases[] = {
      {4000, 3000, {256, 256}, false, 256, 192}, {3000, 4000, {256, 256}, false, 192, 256},
      {100, 50, {256, 256}, false, 100, 50},     {16, 16, {256, 256}, true, 256, 256},
      {1000, 1, {100, 100}, false, 100, 1},  // never below 1 pixel
      {640, 480, {17, 17}, false, 17, 13},   // 12.75 rounds to 13
  };
  for (const Case& c : cases) {
    const FittedSize fit = FitInBox(c.w, c.h, c.box, c.enlarge);
    EXPECT_EQ(fit.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(fit.height, c.eh) << c.w << "x" << c.h;
  }
}

TEST(Orientation, EveryExifValueDisplaysTheCornerMarkerTopLeft) {
  // A 3x2 stored picture with a marker in the stored pixel that displays at the top left.
  struct Case {
    int exif;
    int markX, markY;
  };
  const Case cases[] = {{1, 0, 0}, {2, 2, 0}, {3, 2, 1}, {4, 0, 1}, {5, 0, 0}, {6, 0, 1}, {7, 2, 1}, {8, 2, 0}};
  for (const Case& c : cases) {
    Picture stored{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 0)};
    stored.Row(c.markY)[4 * c.markX] = 255;
    const Picture shown = ApplyOrientation(stored, OrientationFromExif(c.exif));
    EXPECT_EQ(shown.width, c.exif >= 5 ? 2 : 3) << c.exif;
    EXPECT_EQ(shown.bgra[0], 255) << "orientation " << c.exif;
  }
  EXPECT_EQ(OrientationFromExif(0), Orientation::kNormal);
  EXPECT_EQ(OrientationFromExif(9), Orientation::kNormal);
}

}  // namespace
}  // namespace gp
