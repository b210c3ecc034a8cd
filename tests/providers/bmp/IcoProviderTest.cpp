// Icons and cursors: ImageMagick's on the quadrant picture, and files written here image by
// image (every DIB depth with its AND mask, 32-bit alpha, PNG, cursors), compared with the
// picture they were made from; the choice among several images; forged directories.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "providers/bmp/BmpFamily.h"
#include "tests/support/FieldBytes.h"
#include "tests/support/FormatFamilyTests.h"
#include "tests/support/VariantFixtures.h"

namespace gp::test {
namespace {

// Icon files are built in memory from known pictures, written to scratch files and rendered by the
// provider under test. IconFile lays out the directory and takes each image's bytes from Dib or,
// for PNG, from WriteSourcePng. AsStored works on both sides: Dib uses it to cut a picture to its
// depth, and the depth test uses it to compute the expected result. The choice and forging tests
// patch bytes of such files at fixed offsets, so they rely on a 6-byte header, 16-byte entries
// and, with one image, a DIB that starts at byte 22.
GP_FORMAT_FAMILY_TESTS(Ico, MakeIcoProvider);

// Bits 1, 4, 8, 24 and 32 make a DIB with its mask; 0 makes a PNG.
struct IconImage {
  FullImage picture;
  int bits = 32;
  bool maskOnly = false;  // a 32-bit image whose alpha bytes are all 0: the mask says what shows
};

// The picture with its colours cut to what the depth holds and alpha to the mask's two values.
FullImage AsStored(const FullImage& picture, int bits) {
  FullImage out = picture;
  // Levels are steps per channel, chosen so that the colours fit the palette: one step gives 2*2*2
  // = 8 colours for 4 bits, five steps give 6*6*6 = 216 for 8 bits.
  const double levels = bits == 1 ? 1 : bits == 4 ? 1 : bits == 8 ? 5 : 255;
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) out.rgba[i + c] = std::round(out.rgba[i + c] * levels) / levels;
    // One bit allows two colours only, so red is copied to the other channels, leaving black and
    // white.
    if (bits == 1) out.rgba[i + 1] = out.rgba[i + 2] = out.rgba[i];
    // The threshold must agree with the mask test in Dib, where alpha below 0.5 is transparent;
    // exactly 0.5 counts as opaque in both.
    if (bits != 32 && bits != 0) out.rgba[i + 3] = out.rgba[i + 3] >= 0.5 ? 1 : 0;
  }
  return out;
}

// Returns a 40-byte header, the palette if there is one, the colour rows and then the mask rows,
// both bottom-up. There is no file header, unlike in a BMP file.
std::string Dib(const IconImage& image) {
  const FullImage stored = AsStored(image.picture, image.bits);
  const int w = stored.width, h = stored.height, bits = image.bits;
  std::map<std::uint32_t, int> palette;
  // Blue sits in the low byte, so writing the value as a little-endian 4-byte field gives a
  // palette entry in the order blue, green, red, zero.
  const auto colour = [&stored](int x, int y) {
    const double* p = stored.At(x, y);
    return static_cast<std::uint32_t>(std::lround(p[2] * 255)) |
           static_cast<std::uint32_t>(std::lround(p[1] * 255)) << 8 |
           static_cast<std::uint32_t>(std::lround(p[0] * 255)) << 16;  // BGR
  };
  if (bits <= 8)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) palette.emplace(colour(x, y), 0);
  // Indices are given out only once all colours are collected. The map is ordered by value, so the
  // table written below comes out in index order.
  int next = 0;
  for (auto& [value, index] : palette) index = next++;
  EXPECT_LE(palette.size(), bits <= 8 ? (1u << bits) : 0u);
  std::string out;
  Put(out, 40, 4);
  Put(out, static_cast<std::uint32_t>(w), 4);
  // The header's height counts the colour rows and the mask rows together: a 48-row picture is
  // written as 96.
  Put(out, static_cast<std::uint32_t>(2 * h), 4);
  Put(out, 1, 2);
  Put(out, static_cast<std::uint64_t>(bits), 2);
  Put(out, 0, 4);
  Put(out, 0, 4);
  Put(out, 0, 8);
  Put(out, palette.size(), 4);
  Put(out, 0, 4);
  for (const auto& [value, index] : palette) Put(out, value, 4);
  // Rows are padded to a multiple of 4 bytes: 20 pixels at 4 bits are 80 bits, which become 12
  // bytes.
  const std::size_t stride = (static_cast<std::size_t>(w) * bits + 31) / 32 * 4;
  for (int y = h - 1; y >= 0; --y) {
    std::string row(stride, '\0');
    for (int x = 0; x < w; ++x) {
      const double* p = stored.At(x, y);
      if (bits <= 8) {
        const int index = palette[colour(x, y)];
        const int bit = x * bits;
        // The leftmost pixel takes the highest bits of its byte. At 4 bits, x = 0 shifts by 4 and
        // x = 1 by 0; at 1 bit, x = 3 shifts by 4.
        row[static_cast<std::size_t>(bit / 8)] |= static_cast<char>(index << (8 - bits - bit % 8));
      } else {
        for (int c = 0; c < 3; ++c)
          row[static_cast<std::size_t>(x * bits / 8 + c)] = static_cast<char>(std::lround(p[2 - c] * 255));
        if (bits == 32)
          row[static_cast<std::size_t>(x * 4 + 3)] = image.maskOnly ? 0 : static_cast<char>(std::lround(p[3] * 255));
      }
    }
    out += row;
  }
  const std::size_t maskStride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
  for (int y = h - 1; y >= 0; --y) {
    std::string row(maskStride, '\0');
    // A set mask bit means transparent, leftmost pixel highest: x = 10 sets 0x20 in byte 1. The
    // mask is written for 32-bit images too.
    for (int x = 0; x < w; ++x)
      if (stored.At(x, y)[3] < 0.5) row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    out += row;
  }
  return out;
}

std::string IconFile(const std::vector<IconImage>& images, int type = 1) {
  std::vector<std::string> data;
  for (const IconImage& image : images)
    data.push_back(image.bits == 0 ? ReadFileBytes(WriteSourcePng(image.picture, "icon-png")) : Dib(image));
  std::string out;
  Put(out, 0, 2);
  Put(out, static_cast<std::uint64_t>(type), 2);
  Put(out, images.size(), 2);
  // Image data starts right after the directory, at byte 38 for two images. The offsets add up in
  // list order, so the data must be appended in that same order below.
  std::size_t offset = 6 + 16 * images.size();
  for (std::size_t i = 0; i < images.size(); ++i) {
    const FullImage& p = images[i].picture;
    // The size fields are one byte wide, and 0 stands for 256.
    out.push_back(static_cast<char>(p.width >= 256 ? 0 : p.width));
    out.push_back(static_cast<char>(p.height >= 256 ? 0 : p.height));
    out.push_back(0);
    out.push_back(0);
    Put(out, type == 2 ? 3 : 1, 2);  // a cursor's hot spot
    Put(out, type == 2 ? 5 : static_cast<std::uint64_t>(images[i].bits == 0 ? 32 : images[i].bits), 2);
    Put(out, data[i].size(), 4);
    Put(out, offset, 4);
    offset += data[i].size();
  }
  for (const std::string& d : data) out += d;
  return out;
}

// Hard-edged bands for the palette depths, the smooth pattern for the others.
FullImage BandedOrSmooth(int width, int height, int bits) {
  FullImage image = VariantSource(width, height, true);
  // Dib cuts the picture again, which changes nothing, as values already on a level round to
  // themselves.
  if (bits <= 8 && bits > 0) image = AsStored(image, bits);
  return image;
}

struct DepthCase {
  const char* name;
  int bits;
  bool maskOnly;
  int type;
  friend void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }
};

class IconDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(IconDepth, GivesTheStoredPictureWithItsMask) {
  const DepthCase& c = GetParam();
  const FullImage picture = BandedOrSmooth(64, 48, c.bits);
  const auto file = WriteScratchFile(std::string(c.name) + ".ico", IconFile({{picture, c.bits, c.maskOnly}}, c.type));
  ASSERT_TRUE(MakeIcoProvider()->Recognizes(HeadOf(ReadFileBytes(file))));
  // With the alpha bytes zeroed only the mask is left, so the expected alpha has two values, as at
  // 24 bits.
  const FullImage expected = AsStored(picture, c.maskOnly ? 24 : c.bits);
  // The large box leaves the 64x48 picture at its own size, so the tolerance is tight; the 20x20
  // box forces shrinking and gets a looser one.
  ExpectCloseAtFittedSize(*MakeIcoProvider(), file, {256, 256}, expected, 1.0);
  ExpectCloseAtFittedSize(*MakeIcoProvider(), file, {20, 20}, expected, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Ico, IconDepth,
                         testing::Values(DepthCase{"Bits1", 1, false, 1}, DepthCase{"Bits4", 4, false, 1},
                                         DepthCase{"Bits8", 8, false, 1}, DepthCase{"Bits24", 24, false, 1},
                                         DepthCase{"Bits32", 32, false, 1},
                                         DepthCase{"Bits32WithoutAlphaUsesTheMask", 32, true, 1},
                                         DepthCase{"Png", 0, false, 1}, DepthCase{"Cursor", 32, false, 2},
                                         DepthCase{"CursorPng", 0, false, 2}),
                         CaseName());

FullImage Flat(int width, int height, double r, double g, double b) {
  FullImage image = BlankImage(width, height);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = r, image.rgba[i + 1] = g, image.rgba[i + 2] = b, image.rgba[i + 3] = 1;
  }
  return image;
}

TEST(Ico, TakesTheLargestImageThenTheDeepest) {
  // Three images tie at 48x48, and the 32-bit blue one stands between the shallower two, so taking
  // the first or the last of them would fail.
  const auto file = WriteScratchFile("several.ico", IconFile({{Flat(16, 16, 1, 0, 0), 32},
                                                              {Flat(48, 48, 0, 1, 0), 8},
                                                              {Flat(48, 48, 0, 0, 1), 32},
                                                              {Flat(32, 32, 1, 1, 0), 0},
                                                              {Flat(48, 48, 1, 0, 1), 4}}));
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeIcoProvider(), file, {256, 256}, pic), Verdict::kOk);
  EXPECT_EQ(pic.width, 48);
  const Pixel p = PixelAt(pic, 24, 24);
  EXPECT_EQ(p.b, 255);
  // Blue alone would not tell the winner from the 4-bit magenta image, which has red as well.
  EXPECT_EQ(p.r, 0);
}

TEST(Ico, SizesComeFromTheImagesNotTheDirectory) {
  // The directory says 16 x 16 for both; the second is 40 x 40.
  std::string file = IconFile({{Flat(16, 16, 1, 0, 0), 32}, {Flat(40, 40, 0, 1, 0), 32}});
  // The second entry starts at byte 22, and its first two bytes are width and height.
  file[6 + 16] = 16, file[6 + 16 + 1] = 16;
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeIcoProvider(), WriteScratchFile("lying.ico", file), {256, 256}, pic), Verdict::kOk);
  EXPECT_EQ(pic.width, 40);
}

TEST(Ico, ABrokenLargestImageGivesWayToTheNext) {
  std::string file = IconFile({{Flat(16, 16, 1, 0, 0), 32}, {Flat(40, 40, 0, 1, 0), 0}});
  // Damage the PNG's image data (past its header), so that it is still taken for the largest.
  const std::size_t png = file.find("IDAT");
  // Without this stop, npos + 4 would wrap round to 3 and the loop would overwrite the directory
  // instead.
  ASSERT_NE(png, std::string::npos);
  for (std::size_t i = png + 4; i < png + 40; ++i) file[i] = static_cast<char>(0x5A);
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeIcoProvider(), WriteScratchFile("broken-png.ico", file), {256, 256}, pic), Verdict::kOk);
  // Width 16 shows that the red DIB was used after the 40x40 PNG failed to decode.
  EXPECT_EQ(pic.width, 16);
}

struct ForgedCase {
  const char* name;
  std::string (*forge)();
  bool recognised;
  friend void PrintTo(const ForgedCase& c, std::ostream* os) { *os << c.name; }
};

// Starts from a valid icon with one 16x16 32-bit image, so each case differs from a good file only
// in the bytes it changes.
std::string Forged(void (*change)(std::string&)) {
  std::string file = IconFile({{Flat(16, 16, 1, 0, 0), 32}});
  change(file);
  return file;
}

// The first three cases damage the directory itself and must be turned down by Recognizes. The
// others keep a plausible directory and must fail in Render: 0x40 in the top byte of the offset,
// for example, points about 1 GiB into a tiny file.
const ForgedCase kForged[] = {
    {"NoImages", [] { return Forged([](std::string& f) { f[4] = 0; }); }, false},
    {"ImageInsideTheDirectory", [] { return Forged([](std::string& f) { f[6 + 12] = 6; }); }, false},
    {"IconWithImpossibleDepth", [] { return Forged([](std::string& f) { f[6 + 6] = 7; }); }, false},
    {"ImagePastTheEnd", [] { return Forged([](std::string& f) { f[6 + 15] = 0x40; }); }, true},
    // 30000 x 30000 pixels claimed by a header of a few bytes: refused before any allocation.
    {"HugeDibHeader",
     [] {
       return Forged([](std::string& f) {
         // Little-endian 0x7530 is a width of 30000, and 0xEA60 is 60000, the doubled height that
         // includes the mask.
         f[22 + 4] = 0x30, f[22 + 5] = 0x75, f[22 + 8] = 0x60, f[22 + 9] = static_cast<char>(0xEA);
       });
     },
     true},
    {"DibOfUnknownDepth", [] { return Forged([](std::string& f) { f[22 + 14] = 7; }); }, true},
};

class IcoForged : public testing::TestWithParam<ForgedCase> {};

TEST_P(IcoForged, IsNotTakenOrFailsCleanly) {
  const std::string bytes = GetParam().forge();
  const auto provider = MakeIcoProvider();
  EXPECT_EQ(provider->Recognizes(HeadOf(bytes)), GetParam().recognised);
  if (!GetParam().recognised) return;  // the registry never hands it over
  Picture pic;
  EXPECT_EQ(RenderFile(*provider, WriteScratchFile("forged.ico", bytes), {64, 64}, pic), Verdict::kBroken);
}

INSTANTIATE_TEST_SUITE_P(Ico, IcoForged, testing::ValuesIn(kForged), CaseName());

// ImageMagick's icons against ImageMagick's decode.
class IcoVariant : public testing::TestWithParam<VariantCase> {};
TEST_P(IcoVariant, IsCloseToAnIndependentDecode) { ExpectVariantClose(*MakeIcoProvider(), GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Ico, IcoVariant,
    testing::Values(VariantCase{"MagickBitmap", "convert {in} -resize 100x100 ICO:{out}", ".ico",
                                Decoder::kImageMagick},
                    VariantCase{"MagickPng", "convert {in} -resize 256x256 ICO:{out}", ".ico", Decoder::kImageMagick},
                    VariantCase{"PillowPng",
                                "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                                "Image.open(sys.argv[1]).save(sys.argv[2], sizes=[(128, 128), (32, 32)])' {in} {out}",
                                ".ico", Decoder::kPillow}),
    CaseName());

}  // namespace
}  // namespace gp::test
