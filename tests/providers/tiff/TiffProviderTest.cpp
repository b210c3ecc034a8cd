// The TIFF provider on the quadrant picture in each of its encodings, and the orientation tag.
#include <gtest/gtest.h>

#include "providers/tiff/TiffFamily.h"
#include "tests/support/FormatFamilyTests.h"

namespace gp::test {
namespace {

GP_FORMAT_FAMILY_TESTS(Tiff, MakeTiffProvider);

// Where each stored quadrant shows once the tag is applied; 5-8 swap the sides.
struct OrientationCase {
  const char* name;  // ImageMagick's name of the tag's value
  Quadrants shown;
  bool swapsSides;
  friend void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }
};
const OrientationCase kOrientations[] = {
    {"TopLeft", {kRed, kGreen, kBlue, kClear}, false},     {"TopRight", {kGreen, kRed, kClear, kBlue}, false},
    {"BottomRight", {kClear, kBlue, kGreen, kRed}, false}, {"BottomLeft", {kBlue, kClear, kRed, kGreen}, false},
    {"LeftTop", {kRed, kBlue, kGreen, kClear}, true},      {"RightTop", {kBlue, kRed, kClear, kGreen}, true},
    {"RightBottom", {kClear, kGreen, kBlue, kRed}, true},  {"LeftBottom", {kGreen, kClear, kRed, kBlue}, true},
};
// The 60x40 picture as it is and shrunk.
struct BoxCase {
  const char* name;
  Box box;
  friend void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }
};
const BoxCase kOrientationBoxes[] = {{"In256", {256, 256}}, {"In30", {30, 30}}};

class TiffOrientation : public testing::TestWithParam<std::tuple<OrientationCase, BoxCase>> {};

TEST_P(TiffOrientation, TagIsApplied) {
  const auto& [c, boxCase] = GetParam();
  const Box box = boxCase.box;
  const auto file = ScratchDir() / (std::string("orient-") + c.name + ".tif");
  ASSERT_EQ(test::Run("convert " + Quoted(QuadrantPng(60, 40, false)) + " -orient " + c.name + " " + Quoted(file)), 0);
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeTiffProvider(), file, box, pic), Verdict::kOk);
  const FittedSize fit = FitInBox(c.swapsSides ? 40 : 60, c.swapsSides ? 60 : 40, box, false);
  ASSERT_EQ(pic.width, fit.width);
  ASSERT_EQ(pic.height, fit.height);
  ExpectQuadrants(pic, c.shown, 2);
}

INSTANTIATE_TEST_SUITE_P(Orientations, TiffOrientation,
                         testing::Combine(testing::ValuesIn(kOrientations), testing::ValuesIn(kOrientationBoxes)),
                         PairName());

}  // namespace
}  // namespace gp::test
