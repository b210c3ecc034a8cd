// The GIF provider on the quadrant picture in each of its encodings, and frames placed on the
// logical screen.
#include <gtest/gtest.h>

#include "providers/gif/GifFamily.h"
#include "tests/support/FormatFamilyTests.h"

namespace gp::test {
namespace {

GP_FORMAT_FAMILY_TESTS(Gif, MakeGifProvider);

TEST(GifProvider, FrameSmallerThanTheScreenSitsAtItsOffset) {
  const auto file = ScratchDir() / "offset.gif";
  ASSERT_EQ(test::Run("convert -size 20x10 xc:red -page 60x40+30+20 " + Quoted(file)), 0);
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeGifProvider(), file, {256, 256}, pic), Verdict::kOk);
  ASSERT_EQ(pic.width, 60);
  ASSERT_EQ(pic.height, 40);
  EXPECT_EQ(PixelAt(pic, 5, 5).a, 0);
  EXPECT_EQ(PixelAt(pic, 40, 25).a, 255);
  EXPECT_EQ(PixelAt(pic, 40, 25).r, 255);
  EXPECT_EQ(PixelAt(pic, 55, 35).a, 0);
}

}  // namespace
}  // namespace gp::test
