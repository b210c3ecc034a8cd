// The JPEG 2000 provider against opj_decompress's full decode, shrunk: JP2 and J2K files that
// opj_compress and ImageMagick write from the test pattern (lossless, lossy, tiled, resolution
// first, many levels, grey, alpha, 16 bits, CMYK, an ICC profile, sYCC and e-YCC), at a box that
// discards two resolution levels and one that discards four.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "providers/jp2/Jp2Family.h"
#include "tests/support/FormatFamilyTests.h"
#include "tests/support/PatternFiles.h"

namespace gp::test {
namespace {

GP_FORMAT_FAMILY_TESTS(Jp2, MakeJp2Provider);

constexpr int kWidth = 1024, kHeight = 768;

enum class Source { kOpaque, kAlpha, kDisplayP3, kYcc };

struct Jp2Case {
  const char* name;
  Source source;
  const char* command;  // turns the pattern {in} (PNG, or PPM of YCbCr for kYcc) into {out}
  const char* extension;
  int colourSpace;  // the colr box's enumerated space to write over opj_compress's, or 0
  friend void PrintTo(const Jp2Case& c, std::ostream* os) { *os << c.name; }
};

const Jp2Case kCases[] = {
    {"Lossless", Source::kOpaque, "opj_compress -i {in} -o {out}", ".jp2", 0},
    {"LossyCodestream", Source::kOpaque, "opj_compress -i {in} -o {out} -r 20", ".j2k", 0},
    {"Tiled", Source::kOpaque, "opj_compress -i {in} -o {out} -t 200,200 -r 10", ".jp2", 0},
    {"ResolutionFirst", Source::kOpaque, "opj_compress -i {in} -o {out} -p RPCL -r 10", ".j2k", 0},
    {"EightLevels", Source::kOpaque, "opj_compress -i {in} -o {out} -n 8", ".jp2", 0},
    {"OneLevel", Source::kOpaque, "opj_compress -i {in} -o {out} -n 1", ".jp2", 0},
    {"Grey", Source::kOpaque, "convert {in} -colorspace Gray {out}.pgm && opj_compress -i {out}.pgm -o {out}", ".jp2",
     0},
    {"Alpha", Source::kAlpha, "opj_compress -i {in} -o {out}", ".jp2", 0},
    {"SixteenBits", Source::kOpaque, "convert {in} -depth 16 {out}.png && opj_compress -i {out}.png -o {out}", ".jp2",
     0},
    {"ByImageMagick", Source::kOpaque, "convert {in} -quality 40 {out}", ".jp2", 0},
    {"Cmyk", Source::kOpaque, "convert {in} -colorspace CMYK {out}", ".jp2", 0},
    {"DisplayP3Profile", Source::kDisplayP3, "opj_compress -i {in} -o {out}", ".jp2", 0},
    {"Sycc", Source::kYcc, "opj_compress -i {in} -o {out} -mct 0", ".jp2", 18},
    {"Eycc", Source::kYcc, "opj_compress -i {in} -o {out} -mct 0", ".jp2", 24},
};

// The pattern as full-range BT.601 YCbCr samples in a PPM, for files whose colr box says sYCC.
std::filesystem::path YccPpm(const FullImage& image) {
  const auto path = ScratchDir() / "ycc.ppm";
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double* p = image.At(x, y);
      const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      const double values[3] = {luma, 0.5 + (p[2] - luma) / 1.772, 0.5 + (p[0] - luma) / 1.402};
      for (const double v : values) out.put(static_cast<char>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
    }
  return path;
}

// Writes the enumerated colour space into the file's colr box.
void SetColourSpace(const std::filesystem::path& file, int space) {
  std::string bytes = ReadFileBytes(file);
  const std::size_t colr = bytes.find("colr");
  ASSERT_NE(colr, std::string::npos);
  ASSERT_EQ(bytes[colr + 4], 1) << "not an enumerated colour space";
  for (int i = 0; i < 4; ++i) bytes[colr + 7 + i] = static_cast<char>((space >> (24 - 8 * i)) & 0xff);
  std::ofstream(file, std::ios::binary) << bytes;
}

// Replaces the file's enumerated colr box by one carrying the ICC profile (no tool here writes
// one), growing the jp2h box around it.
void SetIccProfile(const std::filesystem::path& file, const std::vector<std::uint8_t>& profile) {
  std::string bytes = ReadFileBytes(file);
  const std::size_t header = bytes.find("jp2h"), colr = bytes.find("colr");
  ASSERT_NE(header, std::string::npos);
  ASSERT_NE(colr, std::string::npos);
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto read32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
  };
  const std::uint32_t oldSize = read32(colr - 4);
  const std::string box = be32(static_cast<std::uint32_t>(4 + 4 + 3 + profile.size())) + "colr" +
                          std::string("\x02\x00\x00", 3) + std::string(profile.begin(), profile.end());
  const std::uint32_t headerSize = read32(header - 4) + static_cast<std::uint32_t>(box.size()) - oldSize;
  bytes.replace(colr - 4, oldSize, box);
  bytes.replace(header - 4, 4, be32(headerSize));
  std::ofstream(file, std::ios::binary) << bytes;
}

struct Encoded {
  std::filesystem::path file;
  FullImage reference;
};

Encoded Encode(const Jp2Case& c) {
  const FullImage pattern =
      c.source == Source::kAlpha ? WithFadingAlpha(TestPattern(kWidth, kHeight)) : TestPattern(kWidth, kHeight);
  std::filesystem::path input;
  switch (c.source) {
    case Source::kDisplayP3: input = DisplayP3Png(pattern); break;
    case Source::kYcc: input = YccPpm(pattern); break;
    default: input = WritePatternPng(pattern, std::string(c.name) + "-in.png", c.source == Source::kAlpha);
  }
  Encoded encoded{ScratchDir() / (std::string(c.name) + c.extension), {}};
  EXPECT_EQ(test::Run(FillPaths(c.command, input, encoded.file) + " >/dev/null 2>&1"), 0);
  if (c.colourSpace != 0) SetColourSpace(encoded.file, c.colourSpace);
  if (c.source == Source::kDisplayP3) SetIccProfile(encoded.file, ProfileForCicp(12, 13));
  if (c.source == Source::kDisplayP3 || c.source == Source::kYcc) {
    encoded.reference = pattern;  // the colours meant, which only a decode that follows the colr box shows
  } else {
    const auto decoded = ScratchDir() / (std::string(c.name) + "-opj.png");
    EXPECT_EQ(test::Run("opj_decompress -i " + Quoted(encoded.file) + " -o " + Quoted(decoded) + " >/dev/null 2>&1"),
              0);
    encoded.reference = ImageMagickDecode(decoded);
  }
  return encoded;
}

class Jp2Variant : public testing::TestWithParam<std::tuple<Jp2Case, Box>> {};

TEST_P(Jp2Variant, MatchesOpjDecompressShrunk) {
  const auto& [c, box] = GetParam();
  const Encoded encoded = Encode(c);
  ASSERT_GT(encoded.reference.width, 0);
  ExpectCloseAtFittedSize(*MakeJp2Provider(), encoded.file, box, encoded.reference, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Jp2, Jp2Variant,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(Box{256, 256}, Box{64, 64})),
                         [](const testing::TestParamInfo<std::tuple<Jp2Case, Box>>& param) {
                           return std::string(std::get<0>(param.param).name) + "In" +
                                  std::to_string(std::get<1>(param.param).width);
                         });

// A file whose box needs one level less than it keeps loses nothing by the discard: the
// thumbnail of a picture exactly twice the box is its first level, not a blur of the second.
TEST(Jp2, APictureTwiceTheBoxKeepsItsDetail) {
  FullImage stripes = BlankImage(512, 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      double* p = stripes.At(x, y);
      p[0] = p[1] = p[2] = (x / 2) % 2;  // stripes two pixels wide: one pixel at half size
      p[3] = 1;
    }
  const auto png = WritePatternPng(stripes, "stripes.png", false);
  const auto jp2 = ScratchDir() / "stripes.jp2";
  ASSERT_EQ(test::Run("opj_compress -i " + Quoted(png) + " -o " + Quoted(jp2) + " >/dev/null 2>&1"), 0);
  ExpectCloseAtFittedSize(*MakeJp2Provider(), jp2, {256, 256}, stripes, 3.0);
}

TEST(Jp2, RecognisesTheContainerAndTheCodestream) {
  EXPECT_EQ(Jp2KindOf(HeadOf(std::string("\x00\x00\x00\x0cjP  \x0d\x0a\x87\x0a", 12))), Jp2Kind::kContainer);
  EXPECT_EQ(Jp2KindOf(HeadOf(std::string("\xff\x4f\xff\x51", 4))), Jp2Kind::kCodestream);
  EXPECT_EQ(Jp2KindOf(HeadOf(std::string("\xff\x4f\xff\x52", 4))), Jp2Kind::kNone);
  EXPECT_EQ(Jp2KindOf(HeadOf(std::string("\x00\x00\x00\x0cJXL \x0d\x0a\x87\x0a", 12))), Jp2Kind::kNone);
}

}  // namespace
}  // namespace gp::test
