// The Photoshop family: the quadrant picture in ImageMagick's PSD and PSB encodings (the checks
// every family passes), each colour mode and depth against ImageMagick's own decode, 32-bit
// linear documents, ZIP composites and the thumbnail resource written in code.
#include <gtest/gtest.h>

#include <cmath>

#include "providers/psd/PsdFamily.h"
#include "tests/support/DngWriter.h"
#include "tests/support/FormatFamilyTests.h"
#include "tests/support/PsdWriter.h"
#include "tests/support/VariantFixtures.h"

namespace gp::test {
namespace {

GP_FORMAT_FAMILY_TESTS(Psd, MakePsdProvider);

// The mean difference over every colour channel between the picture and ImageMagick's decode of
// the same file resized to the picture's size.
struct ModeCase {
  const char* name;
  const char* options;  // ImageMagick's, on a 300x200 gradient
  const char* prefix;   // psd: or psb:
  bool byPillow;        // ImageMagick cannot read back its own indexed PSD: Pillow decodes it
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};
const ModeCase kModes[] = {
    {"Rgb8Packed", "-compress RLE", "psd:", false},
    {"Rgb8Raw", "-compress None", "psd:", false},
    {"Rgb16", "-depth 16", "psd:", false},
    {"Grey8", "-colorspace Gray", "psd:", false},
    {"Grey16Raw", "-colorspace Gray -depth 16 -compress None", "psd:", false},
    {"Cmyk8", "-colorspace CMYK", "psd:", false},
    {"Lab8", "-colorspace Lab", "psd:", false},
    {"Indexed", "-type Palette", "psd:", true},
    {"Bitmap", "-monochrome", "psd:", false},
    {"Psb", "", "psb:", false},
    {"Psb16Packed", "-depth 16 -compress RLE", "psb:", false},
};

class PsdMode : public testing::TestWithParam<ModeCase> {};

TEST_P(PsdMode, MatchesImageMagicksDecodeShrunk) {
  const ModeCase& c = GetParam();
  const auto file = ScratchDir() / (std::string(c.name) + ".psd");
  ASSERT_EQ(test::Run(std::string("convert -size 300x200 gradient:orange-navy -alpha off ") + c.options + " " +
                      c.prefix + file.string()),
            0);
  Picture pic;
  // Palette pictures are dithered: shrinking them by other filters than ours differs more than
  // the colours do, so they are compared at full size.
  const int side = c.byPillow ? 300 : 128;
  ASSERT_EQ(RenderFile(*MakePsdProvider(), file, {side, side}, pic), Verdict::kOk);
  EXPECT_EQ(pic.width, side);
  EXPECT_EQ(pic.height, c.byPillow ? 200 : 85);
  std::filesystem::path reference = file;
  if (c.byPillow) {
    reference = ScratchDir() / (std::string(c.name) + ".pillow.png");
    ASSERT_EQ(test::Run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                        "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " +
                        Quoted(file) + " " + Quoted(reference)),
              0);
  }
  EXPECT_LE(MeanDifferenceFromImageMagick(pic, reference), 6.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PsdMode, testing::ValuesIn(kModes), CaseName());

// Photoshop's 32-bit documents hold linear light: 0.214 is sRGB's 128.
TEST(PsdDepth, ThirtyTwoBitIsLinearLight) {
  PsdFixture f;
  f.depth = 32;
  f.planes = {std::vector<double>(60 * 40, 0.214), std::vector<double>(60 * 40, 1.0),
              std::vector<double>(60 * 40, 0.0)};
  Picture pic;
  ASSERT_EQ(RenderFile(*MakePsdProvider(), WriteScratchFile("linear.psd", PsdBytes(f)), {256, 256}, pic), Verdict::kOk);
  const Pixel p = PixelAt(pic, 30, 20);
  EXPECT_NEAR(p.r, 128, 1);
  EXPECT_EQ(p.g, 255);
  EXPECT_EQ(p.b, 0);
}

// ZIP composites, with and without prediction, at every depth prediction treats apart: the
// same pixels as the raw composite of the same fixture, in one stream or in a stream a plane.
// Four channels (the fourth the merged
// alpha) so that rows of every plane are read side by side from the one stream.
struct ZipCase {
  const char* name;
  int depth, compression;
  bool streamPerPlane;
  friend void PrintTo(const ZipCase& c, std::ostream* os) { *os << c.name; }
};

PsdFixture VariantFixture(int depth) {
  const FullImage source = VariantSource(61, 40, true);
  PsdFixture f;
  f.width = 61;
  f.depth = depth;
  f.planes.assign(4, std::vector<double>(61 * 40));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 61; ++x)
      for (std::size_t c = 0; c < 4; ++c) {
        // Photoshop keeps the composite's colour blended over white.
        const double* p = source.At(x, y);
        f.planes[c][static_cast<std::size_t>(y * 61 + x)] = c == 3 ? p[3] : p[c] * p[3] + 1 - p[3];
      }
  return f;
}

class PsdZip : public testing::TestWithParam<ZipCase> {};

TEST_P(PsdZip, GivesTheRawCompositesPixels) {
  const ZipCase& c = GetParam();
  PsdFixture f = VariantFixture(c.depth);
  Picture raw, zip;
  ASSERT_EQ(RenderFile(*MakePsdProvider(), WriteScratchFile("raw.psd", PsdBytes(f)), {256, 256}, raw), Verdict::kOk);
  f.compression = c.compression;
  f.zipStreamPerPlane = c.streamPerPlane;
  ASSERT_EQ(RenderFile(*MakePsdProvider(), WriteScratchFile("zip.psd", PsdBytes(f)), {256, 256}, zip), Verdict::kOk);
  ASSERT_EQ(zip.width, raw.width);
  ASSERT_EQ(zip.height, raw.height);
  EXPECT_TRUE(zip.bgra == raw.bgra);
  // 32-bit documents are linear light, shown through the sRGB curve.
  if (c.depth != 32) {
    EXPECT_LT(MeanDifferenceOnWhite(zip, VariantSource(61, 40, true)), 2.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Compressions, PsdZip,
                         testing::Values(ZipCase{"Zip8", 8, 2, false}, ZipCase{"ZipPredicted8", 8, 3, false},
                                         ZipCase{"Zip16", 16, 2, false}, ZipCase{"ZipPredicted16", 16, 3, false},
                                         ZipCase{"Zip32", 32, 2, false}, ZipCase{"ZipPredicted32", 32, 3, false},
                                         ZipCase{"ZipStreamForEachPlane", 16, 3, true}),
                         CaseName());

// A ZIP stream cut inside its last plane keeps the rows it holds; one that is not deflate at all
// gives no picture.
TEST(PsdZipDamage, CutAndBrokenStreams) {
  // An alpha plane of noise: it is most of the stream, and cutting 1000 bytes cuts into it.
  PsdFixture f = VariantFixture(8);
  f.compression = 3;
  std::uint32_t noise = 1;
  for (double& v : f.planes[3]) v = ((noise = noise * 1103515245 + 12345) >> 16 & 255) / 255.0;
  const std::string whole = PsdBytes(f);
  Picture pic;
  ASSERT_EQ(RenderFile(*MakePsdProvider(), WriteScratchFile("cut.psd", whole.substr(0, whole.size() - 1000)),
                       {256, 256}, pic),
            Verdict::kOk);
  EXPECT_EQ(PixelAt(pic, 0, 0).a, static_cast<int>(std::lround(f.planes[3][0] * 255)));
  EXPECT_EQ(PixelAt(pic, 60, 39).a, 0);
  std::string notDeflate = PsdBytes(PsdFixture{});  // no planes: the composite field is the end
  notDeflate.replace(notDeflate.size() - 2, 2, PsdBe(2, 2) + std::string(64, '\x55'));
  EXPECT_EQ(RenderFile(*MakePsdProvider(), WriteScratchFile("not-deflate.psd", notDeflate), {64, 64}, pic),
            Verdict::kBroken);
}

// A stream far too short to inflate to the picture it claims (20000 x 12000 from 64 bytes) is
// refused before any of it is inflated.
TEST(PsdBounds, ZipStreamsTooShortForTheirPlanesAreRefused) {
  std::string bytes = "8BPS" + PsdBe(1, 2) + std::string(6, '\0') + PsdBe(3, 2) + PsdBe(12000, 4) + PsdBe(20000, 4) +
                      PsdBe(8, 2) + PsdBe(3, 2) + PsdBe(0, 4) + PsdBe(0, 4) + PsdBe(0, 4) + PsdBe(2, 2);
  std::string zeros(4096, '\0');
  uLongf size = compressBound(zeros.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(),
            9);
  packed.resize(size);
  Picture pic;
  EXPECT_EQ(RenderFile(*MakePsdProvider(), WriteScratchFile("short-zip.psd", bytes + packed), {64, 64}, pic),
            Verdict::kBroken);
}

// Without a real composite, the JPEG thumbnail resource shows the picture.
TEST(PsdThumbnail, StandsInForACompositeThatIsNotReal) {
  PsdFixture f;
  f.width = 120;
  f.height = 80;
  f.compositeIsReal = false;
  f.planes = {std::vector<double>(120 * 80, 1.0), std::vector<double>(120 * 80, 1.0),
              std::vector<double>(120 * 80, 1.0)};  // white, as such files carry
  f.thumbnailJpeg = QuadrantJpeg(120, 80);
  f.thumbnailWidth = 120;
  f.thumbnailHeight = 80;
  Picture pic;
  ASSERT_EQ(RenderFile(*MakePsdProvider(), WriteScratchFile("thumbnail.psd", PsdBytes(f)), {60, 60}, pic),
            Verdict::kOk);
  EXPECT_EQ(pic.width, 60);
  EXPECT_EQ(pic.height, 40);
  ExpectQuadrants(pic, {kRed, kGreen, kBlue, kWhite}, 8);
}

// Sides past PSD's 30,000 (PSB's 300,000) are refused before anything is allocated.
TEST(PsdBounds, HugeSidesAreRefused) {
  PsdFixture f;
  f.planes = {{}, {}, {}};
  std::string bytes = PsdBytes(f);
  bytes.replace(14, 4, PsdBe(1000000, 4));
  Picture pic;
  EXPECT_EQ(RenderFile(*MakePsdProvider(), WriteScratchFile("huge.psd", bytes), {64, 64}, pic), Verdict::kBroken);
}

// A small file cannot ask for gigapixels of work: packed rows shorter than PackBits can make
// (here none at all, for a 20000 x 12000 picture in 72 KB) are refused before any is decoded.
TEST(PsdBounds, PackedRowsTooShortForTheirWidthAreRefused) {
  std::string bytes = "8BPS" + PsdBe(1, 2) + std::string(6, '\0') + PsdBe(3, 2) + PsdBe(12000, 4) + PsdBe(20000, 4) +
                      PsdBe(8, 2) + PsdBe(3, 2) + PsdBe(0, 4) + PsdBe(0, 4) + PsdBe(0, 4) + PsdBe(1, 2);
  bytes += std::string(3 * 12000 * 2, '\0');
  Picture pic;
  EXPECT_EQ(RenderFile(*MakePsdProvider(), WriteScratchFile("empty-rows.psd", bytes), {64, 64}, pic), Verdict::kBroken);
}

}  // namespace
}  // namespace gp::test
