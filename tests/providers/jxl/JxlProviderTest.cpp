// The JPEG XL provider against djxl's full decode, shrunk: every variant cjxl writes from our test
// pattern (lossless, lossy, progressive, alpha, 16 bits, orientation, animation, a Display P3
// profile), at a box that needs the whole picture and at one an eighth of it, which the DC image
// or a progressive pass serves.

#include <gtest/gtest.h>

#include <string>

#include "providers/jxl/JxlFamily.h"
#include "tests/support/FormatFamilyTests.h"
#include "tests/support/PatternFiles.h"

namespace gp::test {
namespace {

GP_FORMAT_FAMILY_TESTS(Jxl, MakeJxlProvider);

constexpr int kWidth = 1024, kHeight = 768;

enum class Source { kOpaque, kAlpha, kDisplayP3 };

struct JxlCase {
  const char* name;
  Source source;
  const char* prepare;  // turns the pattern PNG {in} into cjxl's input {out}; empty: the PNG itself
  const char* extension;
  const char* cjxl;
  friend void PrintTo(const JxlCase& c, std::ostream* os) { *os << c.name; }
};

const JxlCase kCases[] = {
    {"Lossless", Source::kOpaque, "", ".png", "-d 0"},
    {"Lossy", Source::kOpaque, "", ".png", "-d 1"},
    {"LossyProgressive", Source::kOpaque, "", ".png", "-d 1 -p"},
    {"LosslessProgressive", Source::kOpaque, "", ".png", "-d 0 -p"},
    {"AlphaLossless", Source::kAlpha, "", ".png", "-d 0"},
    {"AlphaLossy", Source::kAlpha, "", ".png", "-d 1"},
    {"SixteenBits", Source::kOpaque, "convert {in} -depth 16 {out}", ".png", "-d 0"},
    {"Grey", Source::kOpaque, "convert {in} -colorspace Gray {out}", ".png", "-d 1"},
    {"TurnedByExif", Source::kOpaque, "cp {in} {out} && exiftool -q -overwrite_original -Orientation=6 -n {out}",
     ".png", "-d 1"},
    {"MirroredByExifLossless", Source::kOpaque,
     "cp {in} {out} && exiftool -q -overwrite_original -Orientation=5 -n {out}", ".png", "-d 0"},
    {"AnimatedFirstFrame", Source::kOpaque, "convert -delay 10 {in} \\( {in} -negate \\) {out}", ".gif", ""},
    {"DisplayP3Lossless", Source::kDisplayP3, "", ".png", "-d 0"},
    {"DisplayP3Lossy", Source::kDisplayP3, "", ".png", "-d 1"},
};

struct Encoded {
  std::filesystem::path jxl;
  FullImage reference;
};

Encoded Encode(const JxlCase& c, int width, int height) {
  const FullImage pattern =
      c.source == Source::kAlpha ? WithFadingAlpha(TestPattern(width, height)) : TestPattern(width, height);
  const std::string stem = std::string(c.name) + "-" + std::to_string(width);
  auto input = c.source == Source::kDisplayP3 ? DisplayP3Png(pattern)
                                              : WritePatternPng(pattern, stem + "-in.png", c.source == Source::kAlpha);
  if (*c.prepare != '\0') {
    const auto prepared = ScratchDir() / (stem + "-prepared" + c.extension);
    EXPECT_EQ(Run(FillPaths(c.prepare, input, prepared)), 0);
    input = prepared;
  }
  Encoded encoded{ScratchDir() / (stem + ".jxl"), {}};
  EXPECT_EQ(Run("cjxl " + Quoted(input) + " " + Quoted(encoded.jxl) + " " + c.cjxl + " >/dev/null 2>&1"), 0);
  if (c.source == Source::kDisplayP3) {
    encoded.reference = pattern;  // the colours meant, which only a colour-managed decode shows
  } else {
    const auto decoded = ScratchDir() / (stem + "-djxl.png");
    EXPECT_EQ(Run("djxl " + Quoted(encoded.jxl) + " " + Quoted(decoded) + " >/dev/null 2>&1"), 0);
    encoded.reference = ImageMagickDecode(decoded);
  }
  return encoded;
}

class JxlVariant : public testing::TestWithParam<std::tuple<JxlCase, Box>> {};

TEST_P(JxlVariant, MatchesDjxlShrunk) {
  const auto& [c, box] = GetParam();
  const Encoded encoded = Encode(c, kWidth, kHeight);
  ASSERT_GT(encoded.reference.width, 0);
  ExpectCloseAtFittedSize(*MakeJxlProvider(), encoded.jxl, box, encoded.reference, 6.0);
}

// 256: a quarter of the picture, decoded whole (or to a progressive pass at 1/4); 100: under
// an eighth, served by the DC image where the file has one.
INSTANTIATE_TEST_SUITE_P(Jxl, JxlVariant,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(Box{256, 256}, Box{100, 100})),
                         [](const testing::TestParamInfo<std::tuple<JxlCase, Box>>& param) {
                           return std::string(std::get<0>(param.param).name) + "In" +
                                  std::to_string(std::get<1>(param.param).width);
                         });

// A progressive file cut after its first passes still has its DC image: a box an eighth of the
// picture gets the thumbnail of the whole file from it. Grain makes the detail passes (which the
// cut loses) most of the file, as in a photograph.
TEST(Jxl, ABoxAnEighthOfThePictureIsServedByItsFirstPasses) {
  FullImage grainy = TestPattern(1600, 1200);
  unsigned seed = 7;
  for (double& value : grainy.rgba) {
    seed = seed * 1103515245u + 12345u;
    value = std::clamp(value + ((seed >> 16) % 64) / 256.0 - 0.125, 0.0, 1.0);
  }
  for (std::size_t i = 3; i < grainy.rgba.size(); i += 4) grainy.rgba[i] = 1;
  const auto png = WritePatternPng(grainy, "grainy.png", false);
  const auto jxl = ScratchDir() / "grainy.jxl";
  ASSERT_EQ(test::Run("cjxl " + Quoted(png) + " " + Quoted(jxl) + " -d 1 -p >/dev/null 2>&1"), 0);
  const std::string bytes = ReadFileBytes(jxl);
  const auto cut = WriteScratchFile("grainy-cut.jxl", bytes.substr(0, bytes.size() / 4));
  Picture whole, fromCut;
  ASSERT_EQ(RenderFile(*MakeJxlProvider(), jxl, {128, 128}, whole), Verdict::kOk);
  ASSERT_EQ(RenderFile(*MakeJxlProvider(), cut, {128, 128}, fromCut), Verdict::kOk);
  ASSERT_EQ(fromCut.width, whole.width);
  ASSERT_EQ(fromCut.height, whole.height);
  EXPECT_LT(MeanDifferenceOnWhite(fromCut, grainy), 6.0);
}

TEST(Jxl, RecognisesTheCodestreamAndTheContainerOnly) {
  EXPECT_TRUE(HasJxlSignature(HeadOf(std::string("\xff\x0a\x00\x00", 4))));
  EXPECT_TRUE(HasJxlSignature(HeadOf(std::string("\x00\x00\x00\x0cJXL \x0d\x0a\x87\x0a", 12))));
  EXPECT_FALSE(HasJxlSignature(HeadOf(std::string("\x00\x00\x00\x0cjP  \x0d\x0a\x87\x0a", 12))));
  EXPECT_FALSE(HasJxlSignature(HeadOf(std::string("\xff\xd8\xff", 3))));
}

}  // namespace
}  // namespace gp::test
