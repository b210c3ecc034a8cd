// The BMP provider on the quadrant picture in each of its encodings, and on files built byte by
// byte: every bit depth, row order and header size, and forged headers that must be refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "providers/bmp/BmpFamily.h"
#include "tests/providers/bmp/BmpBytes.h"
#include "tests/support/FormatFamilyTests.h"

namespace gp::test {
namespace {

GP_FORMAT_FAMILY_TESTS(Bmp, MakeBmpProvider);

// The defaults describe a 4x4, 24-bit, bottom-up, uncompressed picture with a 40-byte header, so a
// case sets just what it varies. The exception is pixel, which starts empty and must be set before
// BuildBmp, because calling an empty std::function throws.
struct BmpSpec {
  int width = 4, height = 4;
  bool topDown = false;
  int bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t headerSize = 40;
  std::vector<std::uint32_t> masks;                  // written after a 40-byte header, or inside a larger one
  std::vector<std::array<std::uint8_t, 3>> palette;  // RGB
  // The stored value of a pixel: a palette index or a packed pixel.
  std::function<std::uint32_t(int x, int y)> pixel;
};

// Header, masks and palette are gathered in info and the rows in pixels before the file header is
// written, since its size and offset fields depend on both lengths.
std::string BuildBmp(const BmpSpec& s) {
  std::string info;
  // The 12-byte header has 2-byte sides and no fields for compression or palette size, so those
  // parts of the recipe are not written here.
  if (s.headerSize == 12) {
    Put(info, 12, 4);
    Put(info, static_cast<std::uint64_t>(s.width), 2);
    Put(info, static_cast<std::uint64_t>(s.height), 2);
    Put(info, 1, 2);
    Put(info, static_cast<std::uint64_t>(s.bits), 2);
  } else {
    Put(info, s.headerSize, 4);
    Put(info, static_cast<std::uint32_t>(s.width), 4);
    // A negative height marks rows stored from the top. The cast keeps its two's complement bits,
    // so -3 is written as 0xfffffffd.
    Put(info, static_cast<std::uint32_t>(s.topDown ? -s.height : s.height), 4);
    Put(info, 1, 2);
    Put(info, static_cast<std::uint64_t>(s.bits), 2);
    Put(info, s.compression, 4);
    Put(info, 0, 4);  // image size: may be 0 for BI_RGB
    Put(info, 2835, 4);
    Put(info, 2835, 4);
    Put(info, s.palette.size(), 4);
    Put(info, 0, 4);
    std::string extra;
    for (const std::uint32_t mask : s.masks) Put(extra, mask, 4);
    // Inside a larger header the masks count towards its size: four masks fill 16 of the 68 extra
    // bytes of a 108-byte header and zeros the other 52. With a 40-byte header they simply follow
    // it and push the pixels 12 bytes further.
    if (s.headerSize > 40) extra.resize(s.headerSize - 40, '\0');
    info += extra;
  }
  // Palette entries are stored blue, green, red, with a fourth padding byte except after the
  // 12-byte header.
  for (const auto& c : s.palette) {
    info.push_back(static_cast<char>(c[2]));
    info.push_back(static_cast<char>(c[1]));
    info.push_back(static_cast<char>(c[0]));
    if (s.headerSize != 12) info.push_back(0);
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes for 15 of data.
  const std::size_t stride = (static_cast<std::size_t>(s.width) * s.bits + 31) / 32 * 4;
  std::string pixels;
  for (int row = 0; row < s.height; ++row) {
    const int y = s.topDown ? row : s.height - 1 - row;
    std::string line(stride, '\0');
    for (int x = 0; x < s.width; ++x) {
      const std::uint32_t v = s.pixel(x, y);
      if (s.bits < 8) {
        const int perByte = 8 / s.bits;
        // The leftmost pixel takes the highest bits: at 4 bits x = 0 shifts by 4 and x = 1 by 0.
        // The line must start zeroed for the OR, and v must fit its bits or it spills into its
        // left neighbour. A depth of 7 gives one pixel per byte, which still fits the row for the
        // 4-pixel forgery.
        line[static_cast<std::size_t>(x / perByte)] |= static_cast<char>(v << (8 - s.bits * (x % perByte + 1)));
      } else {
        for (int b = 0; b < s.bits / 8; ++b)
          line[static_cast<std::size_t>(x * (s.bits / 8) + b)] = static_cast<char>(v >> (8 * b));
      }
    }
    pixels += line;
  }
  std::string file = "BM";
  Put(file, 14 + info.size() + pixels.size(), 4);
  Put(file, 0, 4);
  // The pixels start right after the header, any masks and the palette, all of which info holds by
  // now.
  Put(file, 14 + info.size(), 4);
  return file + info + pixels;
}

BmpSpec Bmp(int width, int height, int bits, std::function<std::uint32_t(int, int)> pixel) {
  BmpSpec recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bits = bits;
  recipe.pixel = std::move(pixel);
  return recipe;
}

// Left half one colour, right half another, so a mirrored or flipped reader shows.
std::uint32_t Split(int x, int width, std::uint32_t left, std::uint32_t right) { return x < width / 2 ? left : right; }

struct LayoutCase {
  const char* name;
  BmpSpec recipe;
  Pixel topLeft, bottomRight;
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

// Each picture differs between its top left and bottom right corners, by row or by column, so
// checking those two pixels catches a flip along that axis.
std::vector<LayoutCase> Layouts() {
  const auto topRowRed = [](int, int y) -> std::uint32_t { return y == 0 ? 0xff0000u : 0x0000ffu; };
  std::vector<LayoutCase> cases;
  cases.push_back({"Rgb24BottomUp", Bmp(5, 3, 24, topRowRed), kRed, kBlue});
  {
    BmpSpec s = Bmp(5, 3, 24, topRowRed);
    s.topDown = true;
    cases.push_back({"Rgb24TopDown", s, kRed, kBlue});
  }
  // BI_RGB ignores the fourth byte.
  cases.push_back({"Rgb32IgnoresTheFourthByte",
                   Bmp(3, 2, 32, [](int, int y) { return y == 0 ? 0x00ff0000u : 0x000000ffu; }), kRed, kBlue});
  cases.push_back(
      {"Rgb16Bit555", Bmp(4, 2, 16, [](int x, int) { return Split(x, 4, 0x7c00u, 0x001fu); }), kRed, kBlue});
  {
    // Read as 5-5-5, 0x07e0 would gain red 1/31, about 8 of 255, and 0xf800 would drop to red
    // 30/31, about 247. Both miss by more than the tolerance of 4, so ignoring the masks fails the
    // test.
    BmpSpec s = Bmp(4, 2, 16, [](int x, int) { return Split(x, 4, 0x07e0u, 0xf800u); });
    s.compression = 3;
    s.masks = {0xf800, 0x07e0, 0x001f};
    cases.push_back({"Bitfields16Bit565", s, kGreen, kRed});
  }
  {
    // The right half has blue bits but zero alpha, so it must come out clear; a reader that drops
    // the fourth mask would show blue.
    BmpSpec s = Bmp(4, 2, 32, [](int x, int) { return Split(x, 4, 0xff00ff00u, 0x000000ffu); });
    s.compression = 3;
    s.headerSize = 108;
    s.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    cases.push_back({"Bitfields32BitWithAlphaV4Header", s, kGreen, kClear});
  }
  {
    BmpSpec s = Bmp(3, 3, 8, [](int x, int y) -> std::uint32_t { return x == 0 && y == 0 ? 1 : 2; });
    s.palette = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
    cases.push_back({"Palette8Bit", s, kRed, kBlue});
  }
  {
    // The seventh pixel sits in the high nibble of the fourth byte. The unused low nibble is 0,
    // which is green, so reading the wrong one shows.
    BmpSpec s = Bmp(7, 2, 4, [](int x, int) { return Split(x, 7, 0, 1); });
    s.palette = {{0, 255, 0}, {255, 255, 255}};
    cases.push_back({"Palette4BitOddWidth", s, kGreen, kWhite});
  }
  {
    BmpSpec s = Bmp(10, 2, 1, [](int x, int) { return Split(x, 10, 1, 0); });
    s.palette = {{0, 0, 255}, {255, 0, 0}};
    cases.push_back({"OneBit", s, kRed, kBlue});
  }
  {
    BmpSpec s = Bmp(2, 1, 8, [](int x, int) -> std::uint32_t { return x == 0 ? 0 : 200; });
    s.palette = {{255, 0, 0}};
    cases.push_back({"IndexPastAShortPaletteShowsBlack", s, kRed, {0, 0, 0, 255}});
  }
  {
    BmpSpec s = Bmp(4, 2, 24, [](int x, int) { return Split(x, 4, 0xff0000u, 0x00ff00u); });
    s.headerSize = 12;
    cases.push_back({"Os2CoreHeader", s, kRed, kGreen});
  }
  return cases;
}

class BmpLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(BmpLayout, ShowsItsCornersAtFullSize) {
  const LayoutCase& c = GetParam();
  // The 256x256 box is larger than any of these pictures and rasters are not enlarged, so corners
  // are compared without averaging.
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeBmpProvider(), WriteScratchFile("made.bmp", BuildBmp(c.recipe)), {256, 256}, pic),
            Verdict::kOk);
  ASSERT_EQ(pic.width, c.recipe.width);
  ASSERT_EQ(pic.height, c.recipe.height);
  const Pixel tl = PixelAt(pic, 0, 0), br = PixelAt(pic, pic.width - 1, pic.height - 1);
  for (const auto& [corner, got, want] :
       {std::tuple{"top left", tl, c.topLeft}, std::tuple{"bottom right", br, c.bottomRight}}) {
    SCOPED_TRACE(corner);
    EXPECT_EQ(got.a, want.a);
    // Colour under zero alpha is not visible, so only the alpha is compared there.
    if (want.a == 0) continue;
    EXPECT_NEAR(got.r, want.r, 4);
    EXPECT_NEAR(got.g, want.g, 4);
    EXPECT_NEAR(got.b, want.b, 4);
  }
}

INSTANTIATE_TEST_SUITE_P(BitDepthsLayoutsAndHeaders, BmpLayout, testing::ValuesIn(Layouts()), CaseName());

std::uint32_t AllRed(int, int) { return 0xff0000u; }

// A bottom-up 64x64 picture; cut short it loses its top rows.
std::string WholeRed64() { return BuildBmp(Bmp(64, 64, 24, AllRed)); }

struct ForgeryCase {
  const char* name;
  std::string (*bytes)();
  friend void PrintTo(const ForgeryCase& c, std::ostream* os) { *os << c.name; }
};
// Sizes, depths and compressions we refuse, and files with too little left to show.
const ForgeryCase kForgeries[] = {
    {"HugeSizeOverFourPixels",
     [] {
       std::string huge = BuildBmp(Bmp(4, 4, 24, AllRed));
       // Width and height are at bytes 18 to 25, after the 14-byte file header and the 4-byte
       // header size. The explicit length keeps the zero bytes, at which a plain literal would
       // end.
       huge.replace(18, 8, std::string("\xff\xff\x00\x00\xff\xff\x00\x00", 8));  // 65535 x 65535
       return huge;
     }},
    {"WidthPastTheLimit", [] { return BuildBmp(Bmp(70000, 1, 24, AllRed)); }},
    {"SevenBitsAPixel", [] { return BuildBmp(Bmp(4, 4, 7, AllRed)); }},
    {"JpegCompression",
     [] {
       BmpSpec jpeg = Bmp(4, 4, 8, AllRed);
       jpeg.compression = 4;
       return BuildBmp(jpeg);
     }},
    {"PixelOffsetPastTheEnd",
     [] {
       std::string offsetPastEnd = BuildBmp(Bmp(4, 4, 24, AllRed));
       // Bytes 10 to 13 hold the pixel offset; this sets it to 65536 in a file of 102 bytes.
       offsetPastEnd.replace(10, 4, std::string("\x00\x00\x01\x00", 4));
       return offsetPastEnd;
     }},
    {"SignatureOnly", [] { return std::string("BM"); }},
    // Almost nothing left: broken rather than blank.
    {"FourRowsOfSixtyFourLeft", [] { return WholeRed64().substr(0, 54 + 64 * 3 * 4); }},
};

class BmpForgery : public testing::TestWithParam<ForgeryCase> {};

TEST_P(BmpForgery, IsRefused) {
  Picture pic;
  EXPECT_EQ(RenderFile(*MakeBmpProvider(), WriteScratchFile("forged.bmp", GetParam().bytes()), {64, 64}, pic),
            Verdict::kBroken);
}

INSTANTIATE_TEST_SUITE_P(ForgedHeadersAndShortFiles, BmpForgery, testing::ValuesIn(kForgeries), CaseName());

// The whole file is 54 + 64 * 192 = 12342 bytes. Half of it, 6171, leaves 6117 bytes of pixels: 31
// full rows from the bottom, y = 63 up to 33, and part of row 32. Rows 5 and 60 are well clear of
// the cut on either side, and the 64x64 box keeps the scale at 1:1.
TEST(BmpProvider, ABottomUpFileCutShortShowsItsTopRowsTransparent) {
  const std::string whole = WholeRed64();
  Picture pic;
  ASSERT_EQ(
      RenderFile(*MakeBmpProvider(), WriteScratchFile("half.bmp", whole.substr(0, whole.size() / 2)), {64, 64}, pic),
      Verdict::kOk);
  EXPECT_EQ(PixelAt(pic, 10, 5).a, 0);
  EXPECT_EQ(PixelAt(pic, 10, 60).a, 255);
  EXPECT_EQ(PixelAt(pic, 10, 60).r, 255);
}

}  // namespace
}  // namespace gp::test
