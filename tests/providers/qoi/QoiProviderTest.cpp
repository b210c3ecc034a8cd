// QOI: FFmpeg's files (RGBA and RGB) against FFmpeg's decode, streams written here that use
// every operation, and headers that forge their size.
#include <gtest/gtest.h>

#include <string>

#include "providers/qoi/QoiFamily.h"
#include "tests/support/FieldBytes.h"
#include "tests/support/FormatFamilyTests.h"
#include "tests/support/VariantFixtures.h"

namespace gp::test {
namespace {

// Tests the provider on QOI streams from two sources. Files encoded by FFmpeg go through the
// shared variant check, while QoiHeader builds headers by hand so that a test can append exact
// operation bytes or claim a size its data does not back. The hand-written tests look at single
// pixels, at the verdict, or at recognition from the head alone.
GP_FORMAT_FAMILY_TESTS(Qoi, MakeQoiProvider);

class QoiVariant : public testing::TestWithParam<VariantCase> {};
TEST_P(QoiVariant, IsCloseToAnIndependentDecode) { ExpectVariantClose(*MakeQoiProvider(), GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Qoi, QoiVariant,
    testing::Values(VariantCase{"FfmpegRgba", "ffmpeg -v error -y -i {in} -c:v qoi {out}", ".qoi", Decoder::kFfmpeg},
                    VariantCase{"FfmpegRgb", "ffmpeg -v error -y -i {in} -pix_fmt rgb24 -c:v qoi {out}", ".qoi",
                                Decoder::kFfmpeg, false}),
    CaseName());

// Nothing is checked here, so tests can ask for sizes or channel counts that the format forbids.
std::string QoiHeader(std::uint32_t width, std::uint32_t height, int channels = 4) {
  std::string out = "qoif";
  PutBe(out, width, 4);
  PutBe(out, height, 4);
  Put(out, static_cast<std::uint64_t>(channels), 1);
  Put(out, 0, 1);
  return out;
}

TEST(Qoi, EveryOperationGivesItsPixel) {
  // 8 x 1: RGBA, RGB, DIFF, LUMA, a run of 2, INDEX back to the first, RGBA.
  std::string file = QoiHeader(8, 1);
  // Operands are biased: a diff field stores its value plus 2, luma stores dg plus 32 and then
  // dr-dg and db-dg plus 8, and a run stores its length minus one. The index works out as 4255 %
  // 64 = 31, whose top two bits are zero, as INDEX needs.
  for (const int b : {0xFF, 200, 100, 50, 255,                       // (200,100,50,255)
                      0xFE, 10, 20, 30,                              // (10,20,30,255)
                      0x40 | 3 << 4 | 2 << 2 | 1,                    // diff +1, 0, -1: (11,20,29)
                      0x80 | (32 + 8), (8 + 2) << 4 | 6,             // luma dg=8: dr=10, db=6: (21,28,35)
                      0xC0 | 1,                                      // run of 2
                      (200 * 3 + 100 * 5 + 50 * 7 + 255 * 11) % 64,  // index of the first
                      0xFF, 0, 0, 0, 0})
    file.push_back(static_cast<char>(b));
  file += std::string(7, '\0') + '\1';
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeQoiProvider(), WriteScratchFile("ops.qoi", file), {64, 64}, pic), Verdict::kOk);
  const Pixel expected[] = {{200, 100, 50, 255}, {10, 20, 30, 255}, {11, 20, 29, 255},   {21, 28, 35, 255},
                            {21, 28, 35, 255},   {21, 28, 35, 255}, {200, 100, 50, 255}, {0, 0, 0, 0}};
  for (int x = 0; x < 8; ++x) {
    SCOPED_TRACE(x);
    const Pixel p = PixelAt(pic, x, 0);
    EXPECT_EQ(p.r, expected[x].r);
    EXPECT_EQ(p.g, expected[x].g);
    EXPECT_EQ(p.b, expected[x].b);
    EXPECT_EQ(p.a, expected[x].a);
  }
}

TEST(Qoi, ForgedSizesAreRefusedBeforeAnyAllocation) {
  // 0xFD is a run of 62, the longest there is, since 0xFE and 0xFF are the RGB and RGBA tags. The
  // 64 runs cover 3968 pixels, far fewer than each non-empty size claims.
  const std::string ops = std::string(64, static_cast<char>(0xFD)) + std::string(7, '\0') + '\1';
  for (const auto& [width, height] : {std::pair{0u, 10u}, {70000u, 1u}, {60000u, 60000u}, {10000u, 10000u}}) {
    SCOPED_TRACE(width);
    Picture pic;
    EXPECT_EQ(
        RenderFile(*MakeQoiProvider(), WriteScratchFile("forged.qoi", QoiHeader(width, height) + ops), {64, 64}, pic),
        Verdict::kBroken);
  }
}

// The last head stops one byte short of the magic.
TEST(Qoi, OnlyItsMagicAndChannelsAreTaken) {
  EXPECT_TRUE(MakeQoiProvider()->Recognizes(HeadOf(QoiHeader(1, 1, 3))));
  EXPECT_FALSE(MakeQoiProvider()->Recognizes(HeadOf(QoiHeader(1, 1, 2))));
  EXPECT_FALSE(MakeQoiProvider()->Recognizes(HeadOf("qoi")));
}

}  // namespace
}  // namespace gp::test
