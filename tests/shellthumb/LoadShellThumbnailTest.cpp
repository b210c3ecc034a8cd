#include <gtest/gtest.h>

#include "shellthumb/ShellFunctions.h"
#include "tests/shellthumb/ShellTestSupport.h"
#include "tests/support/CaseNames.h"

namespace gp::test {
namespace {

const WideString kFile = u"/clips/intro.avi";

class LoadThumbnail : public RoutineTest {};

// Row y of the scripted picture has green y, so an upright import has green y in row y.
void ExpectUpright(const TImgBitmap& image, const std::string& what) {
  for (int y = 0; y < image.Height(); ++y) {
    ASSERT_EQ(image.Pixels(0, y).g, y) << what << ": row " << y;
    ASSERT_EQ(image.Pixels(image.Width() - 1, y).b, image.Width() - 1) << what;
  }
}

// A requested size, and the size the shell is asked for.
struct SizeRow {
  const char* name;
  int width, height;
  LONG askedWidth, askedHeight;
  friend void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }
};
const SizeRow kSizes[] = {{"16x16", 16, 16, 16, 16},       {"17x17", 17, 17, 17, 17}, {"64x64", 64, 64, 64, 64},
                          {"96x50", 96, 50, 96, 50},       {"50x96", 50, 96, 50, 96}, {"16x200", 16, 200, 16, 200},
                          {"0x0", 0, 0, 12, 12},           {"8x8", 8, 8, 12, 12},     {"Minus1x16", -1, 16, 12, 16},
                          {"256x256", 256, 256, 256, 256}, {"32x48", 32, 48, 32, 48}};

struct Mode {
  const char* name;
  bool transparency;
  friend void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }
};
const Mode kModes[] = {{"WithTransparency", true}, {"Without", false}};

class LoadThumbnailSize : public RoutineTest, public testing::WithParamInterface<std::tuple<SizeRow, Mode>> {};

INSTANTIATE_TEST_SUITE_P(Sizes, LoadThumbnailSize,
                         testing::Combine(testing::ValuesIn(kSizes), testing::ValuesIn(kModes)), PairName());

TEST_P(LoadThumbnailSize, ArrivesUprightAndAsksAtLeast12) {
  const auto& [row, mode] = GetParam();
  const bool transparency = mode.transparency;
  const std::string what =
      std::to_string(row.width) + "x" + std::to_string(row.height) + (transparency ? " with transparency" : " without");
  ScopedScriptedShell shell(Script{});
  TImgBitmap image;
  ASSERT_TRUE(LoadShellThumbnail(kFile, image, row.width, row.height, transparency)) << what;
  ASSERT_EQ(shell.record().sizes.size(), 1u);
  EXPECT_EQ(shell.record().sizes[0].cx, row.askedWidth) << what;
  EXPECT_EQ(shell.record().sizes[0].cy, row.askedHeight) << what;
  EXPECT_EQ(image.Width(), 20);
  EXPECT_EQ(image.Height(), 15);
  EXPECT_EQ(image.PixelFormat(), img24RGB);
  EXPECT_EQ(image.HasAlphaChannel(), transparency) << what;
  ExpectUpright(image, what);
}

// A shell that always stores top row first shows the rule itself: rows copied directly only
// when the larger requested side is 16, 32, 48 or 96.
struct RowOrderRow {
  const char* name;
  int width, height;
  bool direct;
  friend void PrintTo(const RowOrderRow& row, std::ostream* os) { *os << row.name; }
};
const RowOrderRow kRowOrders[] = {{"16x16", 16, 16, true},    {"17x17", 17, 17, false}, {"96x50", 96, 50, true},
                                  {"16x200", 16, 200, false}, {"0x0", 0, 0, false},     {"Minus1x16", -1, 16, true},
                                  {"48x12", 48, 12, true},    {"12x12", 12, 12, false}};

class LoadThumbnailRowOrder : public RoutineTest, public testing::WithParamInterface<std::tuple<RowOrderRow, Mode>> {};

INSTANTIATE_TEST_SUITE_P(Sizes, LoadThumbnailRowOrder,
                         testing::Combine(testing::ValuesIn(kRowOrders), testing::ValuesIn(kModes)), PairName());

TEST_P(LoadThumbnailRowOrder, IsMirroredUnlessTheLargerSideIsAnIconSize) {
  const auto& [row, mode] = GetParam();
  const bool transparency = mode.transparency;
  Script script;
  script.picture.followShellRowOrder = false;
  script.picture.topDown = true;
  ScopedScriptedShell shell(script);
  TImgBitmap image;
  ASSERT_TRUE(LoadShellThumbnail(kFile, image, row.width, row.height, transparency));
  EXPECT_EQ(image.Pixels(0, 0).g, row.direct ? 0 : 14) << row.width << "x" << row.height;
}

TEST_F(LoadThumbnail, OneRowImageIsTheSameEitherWay) {
  for (const int size : {16, 17}) {
    Script script;
    script.picture.height = 1;
    ScopedScriptedShell shell(script);
    TImgBitmap image;
    ASSERT_TRUE(LoadShellThumbnail(kFile, image, size, size, true));
    EXPECT_EQ(image.Height(), 1);
    EXPECT_EQ(image.Pixels(5, 0).b, 5);
    EXPECT_EQ(image.AlphaChannel().Pixels_img8(5, 0), 5);
  }
}

TEST_F(LoadThumbnail, AlphaBytesAndColoursTravelUnchanged) {
  Script script;
  script.picture.fixedAlpha = 0;
  ScopedScriptedShell shell(script);
  TImgBitmap image;
  ASSERT_TRUE(LoadShellThumbnail(kFile, image, 64, 64, true));
  EXPECT_EQ(image.Pixels(7, 3).b, 7) << "no un-premultiplying";
  EXPECT_EQ(image.Pixels(7, 3).r, 0x80);
  EXPECT_EQ(image.AlphaChannel().Pixels_img8(7, 3), 0);
}

TEST_F(LoadThumbnail, AlphaPlaneFollowsTheRowsOfTheColours) {
  ScopedScriptedShell shell(Script{});
  TImgBitmap image;
  ASSERT_TRUE(LoadShellThumbnail(kFile, image, 64, 64, true));
  for (int y = 0; y < image.Height(); ++y) EXPECT_EQ(image.AlphaChannel().Pixels_img8(2, y), (2 + y) % 256);
}

TEST_F(LoadThumbnail, UsableOnlyWhenMoreThanTenPixelsWide) {
  for (const int width : {10, 11}) {
    Script script;
    script.picture.width = width;
    ScopedScriptedShell shell(script);
    TImgBitmap image;
    EXPECT_EQ(LoadShellThumbnail(kFile, image, 64, 64, true), width == 11);
    EXPECT_EQ(image.Width(), width) << "the narrow image stays in the container";
  }
}

TEST_F(LoadThumbnail, FailureLeavesTheContainerEmptyWhateverItHeld) {
  TImgBitmap image;
  {
    ScopedScriptedShell shell(Script{});
    ASSERT_TRUE(LoadShellThumbnail(kFile, image, 64, 64, true));
  }
  Script script;
  script.getImage = E_FAIL;
  ScopedScriptedShell shell(script);
  EXPECT_FALSE(LoadShellThumbnail(kFile, image, 64, 64, true));
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
  EXPECT_FALSE(image.HasAlphaChannel());
}

TEST_F(LoadThumbnail, OpaqueImportAfterTransparentOneLeavesNoAlphaPlane) {
  ScopedScriptedShell shell(Script{});
  TImgBitmap image;
  ASSERT_TRUE(LoadShellThumbnail(kFile, image, 64, 64, true));
  ASSERT_TRUE(image.HasAlphaChannel());
  ASSERT_TRUE(LoadShellThumbnail(kFile, image, 64, 64, false));
  EXPECT_FALSE(image.HasAlphaChannel());
}

TEST_F(LoadThumbnail, DeliveredSizeIsKeptEvenWhenOtherThanAsked) {
  Script script;
  script.picture.width = 256;
  script.picture.height = 144;
  ScopedScriptedShell shell(script);
  TImgBitmap image;
  ASSERT_TRUE(LoadShellThumbnail(kFile, image, 256, 256, true));
  EXPECT_EQ(image.Width(), 256);
  EXPECT_EQ(image.Height(), 144);
}

}  // namespace
}  // namespace gp::test
