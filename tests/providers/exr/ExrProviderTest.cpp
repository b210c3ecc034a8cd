// The OpenEXR provider on files written here with libopenexr from a picture of known linear light:
// half and float, RGB(A), luminance and luminance-chroma, scanline and tiled (one level, mip and
// rip levels), every compression. The thumbnail must be that light averaged and tone-mapped as
// HDR video is (LinearLight.h); the level read and the order of light are checked on their own.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfTiledRgbaFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "providers/exr/ExrFamily.h"
#include "tests/support/LinearLight.h"
#include "tests/support/PatternFiles.h"

namespace gp::test {
namespace {

constexpr int kWidth = 640, kHeight = 480;

enum class Layout { kScanlineHalf, kScanlineFloat, kLuminance, kLuminanceChroma, kTiled, kMipmap, kRipmap };

struct ExrCase {
  const char* name;
  Layout layout;
  Imf::Compression compression;
  bool alpha;
  double tolerance;
  friend void PrintTo(const ExrCase& c, std::ostream* os) { *os << c.name; }
};

const ExrCase kCases[] = {
    {"HalfUncompressed", Layout::kScanlineHalf, Imf::NO_COMPRESSION, false, 2},
    {"HalfRle", Layout::kScanlineHalf, Imf::RLE_COMPRESSION, false, 2},
    {"HalfZipLines", Layout::kScanlineHalf, Imf::ZIPS_COMPRESSION, false, 2},
    {"HalfZipAlpha", Layout::kScanlineHalf, Imf::ZIP_COMPRESSION, true, 2},
    {"HalfPiz", Layout::kScanlineHalf, Imf::PIZ_COMPRESSION, false, 2},
    {"HalfPxr24", Layout::kScanlineHalf, Imf::PXR24_COMPRESSION, false, 2},
    {"HalfB44", Layout::kScanlineHalf, Imf::B44_COMPRESSION, false, 6},
    {"HalfB44A", Layout::kScanlineHalf, Imf::B44A_COMPRESSION, true, 6},
    {"HalfDwaa", Layout::kScanlineHalf, Imf::DWAA_COMPRESSION, false, 6},
    {"HalfDwab", Layout::kScanlineHalf, Imf::DWAB_COMPRESSION, false, 6},
    {"Float", Layout::kScanlineFloat, Imf::ZIP_COMPRESSION, false, 2},
    {"FloatPxr24", Layout::kScanlineFloat, Imf::PXR24_COMPRESSION, false, 2},
    {"Luminance", Layout::kLuminance, Imf::ZIP_COMPRESSION, false, 2},
    {"LuminanceChroma", Layout::kLuminanceChroma, Imf::PIZ_COMPRESSION, false, 6},
    {"TiledOneLevel", Layout::kTiled, Imf::ZIP_COMPRESSION, true, 2},
    {"TiledMipmapped", Layout::kMipmap, Imf::PIZ_COMPRESSION, false, 4},
    {"TiledRipmapped", Layout::kRipmap, Imf::ZIP_COMPRESSION, false, 4},
};

std::vector<Imf::Rgba> HalfPixels(const FullImage& image) {
  std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const double* p = &image.rgba[i * 4];
    pixels[i] = Imf::Rgba(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                          static_cast<float>(p[3]));
  }
  return pixels;
}

// What the file holds, as the reader must see it: luminance files keep only the weighted sum.
FullImage AsStored(const FullImage& image, Layout layout) {
  if (layout != Layout::kLuminance && layout != Layout::kLuminanceChroma) return image;
  FullImage stored = image;
  if (layout == Layout::kLuminance) {
    for (std::size_t i = 0; i < stored.rgba.size(); i += 4) {
      const double y = 0.2126 * stored.rgba[i] + 0.7152 * stored.rgba[i + 1] + 0.0722 * stored.rgba[i + 2];
      stored.rgba[i] = stored.rgba[i + 1] = stored.rgba[i + 2] = y;
    }
  }
  return stored;
}

// Each level of a tiled file is the picture shrunk to the level's size, as exrmaketiled makes them.
template <class File>
void WriteLevels(File& file, const FullImage& image, int lx, int ly) {
  const FullImage level = BoxShrink(image, file.levelWidth(lx), file.levelHeight(ly));
  const std::vector<Imf::Rgba> pixels = HalfPixels(level);
  file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(level.width));
  file.writeTiles(0, file.numXTiles(lx) - 1, 0, file.numYTiles(ly) - 1, lx, ly);
}

std::filesystem::path WriteExr(const ExrCase& c, const FullImage& image) {
  const auto path = ScratchDir() / (std::string(c.name) + ".exr");
  Imf::Header header(image.width, image.height);
  header.compression() = c.compression;
  const Imf::RgbaChannels channels = c.layout == Layout::kLuminance         ? Imf::WRITE_Y
                                     : c.layout == Layout::kLuminanceChroma ? Imf::WRITE_YC
                                     : c.alpha                              ? Imf::WRITE_RGBA
                                                                            : Imf::WRITE_RGB;
  switch (c.layout) {
    case Layout::kScanlineFloat: {
      std::vector<float> planes(image.rgba.size());
      for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<float>(image.rgba[i]);
      for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
      Imf::OutputFile file(path.c_str(), header);
      Imf::FrameBuffer buffer;
      const std::size_t stride = 4 * sizeof(float);
      buffer.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&planes[0]), stride, stride * image.width));
      buffer.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&planes[1]), stride, stride * image.width));
      buffer.insert("B", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&planes[2]), stride, stride * image.width));
      file.setFrameBuffer(buffer);
      file.writePixels(image.height);
      break;
    }
    case Layout::kTiled:
    case Layout::kMipmap:
    case Layout::kRipmap: {
      const Imf::LevelMode mode = c.layout == Layout::kTiled    ? Imf::ONE_LEVEL
                                  : c.layout == Layout::kMipmap ? Imf::MIPMAP_LEVELS
                                                                : Imf::RIPMAP_LEVELS;
      Imf::TiledRgbaOutputFile file(path.c_str(), header, channels, 64, 64, mode);
      for (int ly = 0; ly < file.numYLevels(); ++ly)
        for (int lx = 0; lx < file.numXLevels(); ++lx)
          if (mode == Imf::RIPMAP_LEVELS || lx == ly) WriteLevels(file, image, lx, ly);
      break;
    }
    default: {
      const std::vector<Imf::Rgba> pixels = HalfPixels(image);
      Imf::RgbaOutputFile file(path.c_str(), header, channels);
      file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(image.width));
      file.writePixels(image.height);
    }
  }
  return path;
}

class ExrVariant : public testing::TestWithParam<std::tuple<ExrCase, Box>> {};

TEST_P(ExrVariant, ShowsTheLightAveragedThenToneMapped) {
  const auto& [c, box] = GetParam();
  FullImage light = LinearPattern(kWidth, kHeight);
  if (c.alpha) light = WithFadingAlpha(light);
  const auto file = WriteExr(c, light);
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeExrProvider(), file, box, pic), Verdict::kOk);
  const FittedSize fit = FitInBox(kWidth, kHeight, box, false);
  ASSERT_EQ(pic.width, fit.width);
  ASSERT_EQ(pic.height, fit.height);
  EXPECT_LT(MeanDifferenceOnWhite(pic, ExpectedToneMapped(AsStored(light, c.layout), fit.width, fit.height)),
            c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Exr, ExrVariant,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(Box{256, 256}, Box{48, 48})),
                         [](const testing::TestParamInfo<std::tuple<ExrCase, Box>>& param) {
                           return std::string(std::get<0>(param.param).name) + "In" +
                                  std::to_string(std::get<1>(param.param).width);
                         });

// Levels written in colours of their own show which one the provider read: the smallest that
// still covers the box, never a smaller one (which would be enlarged) nor the whole picture.
TEST(Exr, ReadsTheSmallestMipLevelThatCoversTheBox) {
  const auto path = ScratchDir() / "coloured-levels.exr";
  {
    Imf::Header header(1024, 768);
    Imf::TiledRgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGB, 32, 32, Imf::MIPMAP_LEVELS);
    for (int level = 0; level < file.numLevels(); ++level) {
      FullImage flat = BlankImage(file.levelWidth(level), file.levelHeight(level));
      for (std::size_t i = 0; i < flat.rgba.size(); i += 4) {
        flat.rgba[i + level % 3] = 1.0;  // red, green, blue, red...
        flat.rgba[i + 3] = 1.0;
      }
      const std::vector<Imf::Rgba> pixels = HalfPixels(flat);
      file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(flat.width));
      file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level, level);
    }
  }
  struct Expectation {
    Box box;
    int channel;  // 0 red (levels 0, 3), 1 green (1, 4), 2 blue (2, 5)
  };
  // 2000: the whole (level 0); 256 x 192 is level 2 exactly; 100 x 75 needs level 3 (128 x 96).
  for (const Expectation& e : {Expectation{{2000, 2000}, 0}, {{256, 256}, 2}, {{100, 100}, 0}, {{40, 40}, 1}}) {
    SCOPED_TRACE(e.box.width);
    Picture pic;
    ASSERT_EQ(RenderFile(*MakeExrProvider(), path, e.box, pic), Verdict::kOk);
    const Pixel p = PixelAt(pic, pic.width / 2, pic.height / 2);
    EXPECT_EQ((e.channel == 0 ? p.r : e.channel == 1 ? p.g : p.b), 255);
    EXPECT_EQ(p.r + p.g + p.b, 255);
  }
}

// Light rising along a row (from none to 64 times white) stays in order on the display, the
// brightest shown white; light beyond the brightest the curve keeps clips to white, and NaN,
// infinite or negative samples are dark or white, never garbage.
TEST(Exr, KeepsTheOrderOfLightAndClipsOnlyAtThePeak) {
  FullImage ramp = BlankImage(256, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 256; ++x) {
      double* p = ramp.At(x, y);
      p[0] = p[1] = p[2] = x == 0 ? 0.0 : std::pow(2.0, (x - 160) / 16.0);  // 2^-10 .. 2^6
      p[3] = 1;
    }
  const ExrCase c{"Ramp", Layout::kScanlineFloat, Imf::ZIP_COMPRESSION, false, 0};
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeExrProvider(), WriteExr(c, ramp), {256, 256}, pic), Verdict::kOk);
  ASSERT_EQ(pic.width, 256);
  int previous = -1;
  for (int x = 0; x < 256; ++x) {
    const Pixel p = PixelAt(pic, x, 4);
    EXPECT_GE(p.r, previous) << "at " << x;
    EXPECT_EQ(p.r, p.g);
    EXPECT_EQ(p.r, p.b);
    previous = p.r;
  }
  EXPECT_EQ(PixelAt(pic, 0, 4).r, 0);
  EXPECT_EQ(PixelAt(pic, 255, 4).r, 255);
  // The peak is capped: light four times brighter than the cap is white as the cap is.
  EXPECT_EQ(PixelAt(pic, 160 + 16 * 4, 4).r, 255);
  EXPECT_LT(PixelAt(pic, 160 + 16 * 3, 4).r, 255);

  FullImage odd = BlankImage(4, 1);
  const double values[4] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -5.0,
                            1.0};
  for (int x = 0; x < 4; ++x) {
    double* p = odd.At(x, 0);
    p[0] = p[1] = p[2] = values[x];
    p[3] = 1;
  }
  ASSERT_EQ(RenderFile(*MakeExrProvider(),
                       WriteExr({"Odd", Layout::kScanlineFloat, Imf::NO_COMPRESSION, false, 0}, odd), {256, 256}, pic),
            Verdict::kOk);
  EXPECT_EQ(PixelAt(pic, 0, 0).r, 0);
  EXPECT_EQ(PixelAt(pic, 1, 0).r, 255);
  EXPECT_EQ(PixelAt(pic, 2, 0).r, 0);
}

// Primaries other than BT.709's are turned into those: BT.2020's green-ish light loses its red in
// sRGB, while grey (the same white) stays as it is.
TEST(Exr, TurnsWideGamutPrimariesIntoSrgbs) {
  const auto write = [](const std::string& name, bool bt2020) {
    const auto path = ScratchDir() / name;
    Imf::Header header(2, 1);
    if (bt2020)
      Imf::addChromaticities(
          header, Imf::Chromaticities({0.708f, 0.292f}, {0.170f, 0.797f}, {0.131f, 0.046f}, {0.3127f, 0.3290f}));
    const Imf::Rgba pixels[2] = {Imf::Rgba(0.2f, 0.6f, 0.2f), Imf::Rgba(0.5f, 0.5f, 0.5f)};
    Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGB);
    file.setFrameBuffer(pixels, 1, 2);
    file.writePixels(1);
    return path;
  };
  Picture plain, wide;
  ASSERT_EQ(RenderFile(*MakeExrProvider(), write("bt709.exr", false), {16, 16}, plain), Verdict::kOk);
  ASSERT_EQ(RenderFile(*MakeExrProvider(), write("bt2020.exr", true), {16, 16}, wide), Verdict::kOk);
  EXPECT_LT(PixelAt(wide, 0, 0).r + 40, PixelAt(plain, 0, 0).r);
  EXPECT_NEAR(PixelAt(wide, 1, 0).r, PixelAt(plain, 1, 0).r, 1);
  EXPECT_NEAR(PixelAt(wide, 1, 0).g, PixelAt(plain, 1, 0).g, 1);
}

TEST(Exr, ACutFileFailsCleanly) {
  const ExrCase c = kCases[4];
  const std::string bytes = ReadFileBytes(WriteExr(c, LinearPattern(kWidth, kHeight)));
  for (const std::size_t keep : {std::size_t{0}, std::size_t{8}, std::size_t{300}, bytes.size() / 2}) {
    Picture pic;
    const Verdict verdict =
        RenderFile(*MakeExrProvider(), WriteScratchFile("cut.exr", bytes.substr(0, keep)), {64, 64}, pic);
    EXPECT_TRUE(verdict == Verdict::kBroken || verdict == Verdict::kOk) << keep;
  }
}

TEST(Exr, RecognisesTheMagicNumberOnly) {
  EXPECT_TRUE(HasExrMagic(HeadOf(std::string("\x76\x2f\x31\x01\x02\x00\x00\x00", 8))));
  EXPECT_FALSE(HasExrMagic(HeadOf(std::string("\x76\x2f\x31\x01\x01\x00\x00\x00", 8))));
  EXPECT_FALSE(HasExrMagic(HeadOf(std::string("#?RADIANCE\n"))));
}

}  // namespace
}  // namespace gp::test
