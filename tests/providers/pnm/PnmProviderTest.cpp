// Netpbm: ImageMagick's PBM, PGM, PPM (plain and raw, 8 and 16 bits), PAM and PFM against
// Pillow's or ImageMagick's decode, files written here for what they do not write (odd maxvals,
// both byte orders of PFM with values past 1, every PAM tuple type, comments anywhere), and
// forged headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "providers/pnm/PnmFamily.h"
#include "tests/support/FieldBytes.h"
#include "tests/support/FormatFamilyTests.h"
#include "tests/support/VariantFixtures.h"

namespace gp::test {
namespace {

using namespace std::string_literals;

GP_FORMAT_FAMILY_TESTS(Pnm, MakePnmProvider);

// An empty fixture that only carries the parameter type, giving these cases a suite of their own.
// In the list below, the last argument is false exactly where the command has "-alpha off", so the
// two must be changed together.
class PnmVariant : public testing::TestWithParam<VariantCase> {};
TEST_P(PnmVariant, IsCloseToAnIndependentDecode) { ExpectVariantClose(*MakePnmProvider(), GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Pnm, PnmVariant,
    testing::Values(
        VariantCase{"Pbm", "convert {in} -alpha off {out}", ".pbm", Decoder::kPillow, false},
        VariantCase{"PbmPlain", "convert {in} -alpha off -compress none {out}", ".pbm", Decoder::kPillow, false},
        VariantCase{"Pgm", "convert {in} -alpha off {out}", ".pgm", Decoder::kPillow, false},
        VariantCase{"PgmPlain", "convert {in} -alpha off -compress none {out}", ".pgm", Decoder::kPillow, false},
        VariantCase{"Pgm16", "convert {in} -alpha off -depth 16 {out}", ".pgm", Decoder::kImageMagick, false},
        VariantCase{"Ppm", "convert {in} -alpha off {out}", ".ppm", Decoder::kPillow, false},
        VariantCase{"PpmPlain", "convert {in} -alpha off -compress none {out}", ".ppm", Decoder::kPillow, false},
        VariantCase{"Ppm16", "convert {in} -alpha off -depth 16 {out}", ".ppm", Decoder::kImageMagick, false},
        VariantCase{"PamRgbAlpha", "convert {in} {out}", ".pam", Decoder::kImageMagick},
        VariantCase{"PamRgbAlpha16", "convert {in} -depth 16 {out}", ".pam", Decoder::kImageMagick},
        VariantCase{"PamGreyAlpha", "convert {in} -colorspace gray {out}", ".pam", Decoder::kImageMagick},
        VariantCase{"PamRgb", "convert {in} -alpha off {out}", ".pam", Decoder::kImageMagick, false},
        VariantCase{"PamBilevel", "convert {in} -alpha off -monochrome {out}", ".pam", Decoder::kImageMagick, false},
        VariantCase{"Pfm", "convert {in} -alpha off {out}", ".pfm", Decoder::kImageMagick, false},
        VariantCase{"PfmGrey", "convert {in} -alpha off -colorspace gray -endian MSB {out}", ".pfm",
                    Decoder::kImageMagick, false}),
    CaseName());

// Files written here and the picture each must give.
struct WrittenCase {
  const char* name;
  // The lambdas in the table capture nothing, which is what lets them convert to a plain function
  // pointer; the bytes are built only when the case runs. Returning std::string rather than a C
  // string lets a raster hold zero bytes.
  std::string (*write)();
  // Pixels between these two are not compared. A picture of one pixel names the same colour twice.
  Pixel first, last;  // the top left and bottom right pixels
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // struct's raw bytes.
  friend void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }
};

// Packs samples as a PFM raster, four bytes each. The flag has to agree with the header the caller
// writes: a negative scale means little endian, a positive one big endian.
std::string Floats(std::initializer_list<float> values, bool littleEndian) {
  std::string out;
  for (const float v : values) {
    std::uint32_t bits;
    // Copying the bits into an integer lets the byte order be chosen by value, and avoids the
    // undefined behaviour of reading a float through an integer pointer.
    std::memcpy(&bits, &v, 4);
    littleEndian ? Put(out, bits, 4) : PutBe(out, bits, 4);
  }
  return out;
}

// Expected values follow from the sample over the maxval: in P5Maxval1000TwoBytes, 0x01F4 is 500,
// and 500 / 1000 * 255 = 127.5, taken as 128. In P4RowsPaddedToAByte nine pixels need two bytes a
// row, so the last pixel is the top bit of the fourth byte, and a set bit is black.
const WrittenCase kWritten[] = {
    {"P1WithoutSpaces",
     [] { return std::string("P1\n# a comment\n2 2\n0110"); },
     {255, 255, 255, 255},
     {255, 255, 255, 255}},
    {"P4RowsPaddedToAByte",
     [] { return std::string("P4 9 2\n") + "\x80\x00\x00\x80"s; },
     {0, 0, 0, 255},
     {0, 0, 0, 255}},
    {"P2Maxval1000", [] { return std::string("P2 2 1 1000 0 1000"); }, {0, 0, 0, 255}, {255, 255, 255, 255}},
    {"P5Maxval1000TwoBytes",
     [] { return std::string("P5 2 1 1000\n") + "\x01\xF4\x03\xE8"; },
     {128, 128, 128, 255},
     {255, 255, 255, 255}},
    {"P6Maxval7",
     [] { return std::string("P6 1 2 7\n") + "\x07\x00\x00\x00\x07\x00"s; },
     {255, 0, 0, 255},
     {0, 255, 0, 255}},
    {"P3CommentsBetweenNumbers",
     [] { return std::string("P3 #w\n1 #h\n1 #max\n255 #r\n10 20 #b\n 30"); },
     {10, 20, 30, 255},
     {10, 20, 30, 255}},
    {"SamplesPastMaxvalAreClamped",
     [] { return std::string("P2 1 1 100 250"); },
     {255, 255, 255, 255},
     {255, 255, 255, 255}},
    {"PamBlackAndWhiteOneIsWhite",
     [] {
       // The s suffix keeps the trailing zero byte, which is the black pixel; as a C string the
       // literal would end before it.
       return std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n") + "\x01\x00"s;
     },
     {255, 255, 255, 255},
     {0, 0, 0, 255}},
    {"PamGreyscaleAlpha",
     [] {
       return std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
              "\x80\xFF";
     },
     {128, 128, 128, 255},
     {128, 128, 128, 255}},
    {"PamWithoutTupleTypeTakesItFromTheDepth",
     [] { return std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n") + "\x10\x20\x30\xFF"; },
     {16, 32, 48, 255},
     {16, 32, 48, 255}},
    {"PfmLittleEndianRowsBottomFirst",
     [] {
       // The first three floats are the bottom row, blue, and the next three the top row, red. A
       // reader that did not flip the rows would swap the two expected corners.
       return std::string("PF\n1 2\n-1.0\n") + Floats({0, 0, 1, 1, 0, 0}, true);
     },
     {255, 0, 0, 255},
     {0, 0, 255, 255}},
    {"PfmBigEndianClampsPastOne",
     [] {
       // The bottom row comes first: 0, 4 and -1 clamp to 0, 255 and 0. The top row's 0.5 gives
       // 128 by plain scaling, with no sRGB curve applied.
       return std::string("PF\n1 2\n1.0\n") + Floats({0, 4.0f, -1, 0.5f, 0.5f, 0.5f}, false);
     },
     {128, 128, 128, 255},
     {0, 255, 0, 255}},
    {"PfmGreyNotANumberIsBlack",
     [] { return std::string("Pf\n1 1\n-1\n") + Floats({NAN}, true); },
     {0, 0, 0, 255},
     {0, 0, 0, 255}},
};

class PnmWritten : public testing::TestWithParam<WrittenCase> {};

TEST_P(PnmWritten, GivesItsPixels) {
  const std::string bytes = GetParam().write();
  // Fatal, like the render check below, because pixels mean nothing if either step fails.
  ASSERT_TRUE(MakePnmProvider()->Recognizes(HeadOf(bytes)));
  Picture pic;
  ASSERT_EQ(RenderFile(*MakePnmProvider(), WriteScratchFile("written.pnm", bytes), {64, 64}, pic), Verdict::kOk);
  for (const auto& [got, want] : {std::pair{PixelAt(pic, 0, 0), GetParam().first},
                                  std::pair{PixelAt(pic, pic.width - 1, pic.height - 1), GetParam().last}}) {
    // The tolerance of 1 admits either rounding of a half, such as 127.5 to 127 or 128. Alpha is
    // compared exactly, since it is 255 in every case.
    EXPECT_NEAR(got.r, want.r, 1);
    EXPECT_NEAR(got.g, want.g, 1);
    EXPECT_NEAR(got.b, want.b, 1);
    EXPECT_EQ(got.a, want.a);
  }
}

INSTANTIATE_TEST_SUITE_P(Pnm, PnmWritten, testing::ValuesIn(kWritten), CaseName());

// The parameters are C strings, so a forged file cannot contain a zero byte: it would end there.
class PnmForged : public testing::TestWithParam<const char*> {};

TEST_P(PnmForged, IsRefusedBeforeAnyAllocation) {
  Picture pic;
  EXPECT_EQ(RenderFile(*MakePnmProvider(), WriteScratchFile("forged.pnm", GetParam()), {64, 64}, pic),
            Verdict::kBroken);
}

// The first header claims 60000 x 60000 x 3 bytes, about 10.8 GB, and brings three. Others have a
// zero side, a maxval of 0 or above 65535, a PAM depth of 9, a tuple type that is not accepted, or
// a PFM scale of 0, whose sign gives no byte order. The last is a sound header with no raster
// after it.
INSTANTIATE_TEST_SUITE_P(Pnm, PnmForged,
                         testing::Values("P6 60000 60000 255\n\x01\x02\x03", "P5 0 10 255\n\x01", "P5 10 10 0\n\x01",
                                         "P5 10 10 70000\n\x01", "P5 99999999999 1 255\n",
                                         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 9\nMAXVAL 255\nENDHDR\n\x01",
                                         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x01",
                                         "PF\n1 1\n0\n\x01\x02\x03\x04", "P6 2 2 255\n"));

TEST(Pnm, OnlyItsMagicIsTaken) {
  // The byte after the two-character magic counts too: whitespace or the # of a comment may
  // follow.
  for (const char* head : {"P1\n", "P7\n", "Pf ", "PF#"})
    EXPECT_TRUE(MakePnmProvider()->Recognizes(HeadOf(head))) << head;
  // "P1x" has a good magic but a wrong third byte, and "PK\3\4" is the start of a ZIP archive,
  // which shares the leading P.
  for (const char* head : {"P8\n", "P1x", "Pg\n", "PK\3\4"})
    EXPECT_FALSE(MakePnmProvider()->Recognizes(HeadOf(head))) << head;
}

}  // namespace
}  // namespace gp::test
