#include "providers/Downscaler.h"

#include <gtest/gtest.h>

#include <vector>

#include "providers/Orientation.h"

namespace gp {
namespace {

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
  for (std::size_t i = 0; i < rgb.size(); i += 3) { rgb[i] = 10; rgb[i + 1] = 20; rgb[i + 2] = 30; }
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
  EXPECT_EQ(out.bgra[3], 255);                 // top output row complete
  EXPECT_EQ(out.bgra[2 * 4 - 1], 255);
  EXPECT_EQ(out.bgra[4 * 2 + 3], 0);           // bottom output row never arrived
}

TEST(FitInBox, KeepsAspectNeverEnlargesRasterAndFillsForVector) {
  struct Case { double w, h; Box box; bool enlarge; int ew, eh; };
  const Case cases[] = {
      {4000, 3000, {256, 256}, false, 256, 192},
      {3000, 4000, {256, 256}, false, 192, 256},
      {100, 50, {256, 256}, false, 100, 50},
      {16, 16, {256, 256}, true, 256, 256},
      {1000, 1, {100, 100}, false, 100, 1},   // never below 1 pixel
      {640, 480, {17, 17}, false, 17, 13},    // 12.75 rounds to 13
  };
  for (const Case& c : cases) {
    const FittedSize fit = FitInBox(c.w, c.h, c.box, c.enlarge);
    EXPECT_EQ(fit.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(fit.height, c.eh) << c.w << "x" << c.h;
  }
}

TEST(Orientation, EveryExifValueDisplaysTheCornerMarkerTopLeft) {
  // A 3x2 stored picture with a marker in the stored pixel that displays at the top left.
  struct Case { int exif; int markX, markY; };
  const Case cases[] = {{1, 0, 0}, {2, 2, 0}, {3, 2, 1}, {4, 0, 1},
                        {5, 0, 0}, {6, 0, 1}, {7, 2, 1}, {8, 2, 0}};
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
