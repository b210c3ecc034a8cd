// Bilevel pictures are where area averaging shows its faults: a dither or a fine hatch must
// average to its grey, at any scale and whatever order the pixels arrive in. Both box filters
// (the row-streaming Downscaler and the ScatterDownscaler for interlaced passes) are compared
// with an exact box filter in double precision.
#include <gtest/gtest.h>

#include <string>

#include "providers/core/Downscaler.h"
#include "providers/core/ScatterDownscaler.h"
#include "providers/png/PngFamily.h"
#include "tests/support/CornerFixtures.h"

namespace gp {
namespace {

struct BilevelCase {
  const char* name;
  int width, height;
  bool (*black)(int x, int y);
  friend void PrintTo(const BilevelCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<std::uint8_t> Rgba(const BilevelCase& c) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(c.width) * c.height * 4, 255);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (c.black(x, y)) std::fill_n(&rgba[(static_cast<std::size_t>(y) * c.width + x) * 4], 3, 0);
  return rgba;
}

test::FullImage Full(const BilevelCase& c, const std::vector<std::uint8_t>& rgba) {
  test::FullImage image = test::BlankImage(c.width, c.height);
  for (std::size_t i = 0; i < rgba.size(); ++i) image.rgba[i] = rgba[i] / 255.0;
  return image;
}

// The largest difference of one channel, 0..255, from the exact box filter.
double WorstDifference(const Picture& pic, const test::FullImage& reference) {
  const test::FullImage exact = test::BoxShrink(reference, pic.width, pic.height);
  double worst = 0;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x)
      for (int c = 0; c < 4; ++c) {
        const double ours = pic.Row(y)[static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c == 3 ? 3 : 2 - c)];
        worst = std::max(worst, std::abs(ours - 255 * exact.At(x, y)[c]));
      }
  return worst;
}

class BilevelAveraging : public testing::TestWithParam<BilevelCase> {};

TEST_P(BilevelAveraging, BothBoxFiltersMatchTheExactOneToRounding) {
  const BilevelCase& c = GetParam();
  const std::vector<std::uint8_t> rgba = Rgba(c);
  const test::FullImage reference = Full(c, rgba);
  for (const Box box : {Box{256, 256}, Box{97, 97}, Box{7, 7}}) {
    SCOPED_TRACE(box.width);
    const FittedSize fit = FitInBox(c.width, c.height, box, false);
    const auto stride = static_cast<std::size_t>(c.width) * 4;
    EXPECT_LE(
        WorstDifference(Downscale(rgba.data(), stride, c.width, c.height, RowFormat::kRgba8, fit.width, fit.height),
                        reference),
        1.0);
    // Rows in the Adam7 order, as an interlaced PNG delivers them.
    ScatterDownscaler scatter(c.width, c.height, fit.width, fit.height);
    for (const auto& [y0, dy, x0, dx] :
         {std::array{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4}, {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}})
      for (int y = y0; y < c.height; y += dy)
        scatter.AddRow(y, rgba.data() + static_cast<std::size_t>(y) * stride, x0, dx);
    EXPECT_LE(WorstDifference(scatter.Finish(), reference), 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BilevelAveraging,
    testing::Values(BilevelCase{"Checkerboard", 1001, 777, [](int x, int y) { return (x + y) % 2 == 0; }},
                    BilevelCase{"HairlinesEveryThirdColumn", 1728, 1100, [](int x, int) { return x % 3 == 0; }},
                    BilevelCase{"OrderedDither", 900, 1300, [](int x, int y) { return (x * 5 + y * 3) % 8 < 3; }},
                    BilevelCase{
                        "TextLikeStrokes", 2000, 600,
                        [](int x, int y) { return (y % 40 < 28) && ((x / 3 + y / 5) % 7 == 0 || y % 40 == 27); }}),
    test::CaseName());

TEST(BilevelAveraging, AnInterlacedDitherPastTheOldBufferBoundStaysGrey) {
  // 20 MP: such files were once gathered on every other pixel, which picks one colour of a
  // one-pixel checkerboard and comes out black or white.
  const auto path = test::ScratchDir() / "dither-interlaced.png";
  ASSERT_EQ(test::Run("convert -size 5000x4000 pattern:gray50 -type bilevel -interlace PNG '" + path.string() + "'"),
            0);
  Picture pic;
  ASSERT_EQ(test::RenderFile(*MakePngProvider(), path, {256, 256}, pic), Verdict::kOk);
  double sum = 0;
  for (std::size_t i = 0; i < pic.bgra.size(); i += 4) sum += pic.bgra[i];
  EXPECT_NEAR(sum / static_cast<double>(pic.bgra.size() / 4), 127.5, 2.0);
}

}  // namespace
}  // namespace gp
