// PCX: ImageMagick's and Pillow's files (24-bit planes, 256-colour palettes, monochrome, grey)
// against the other's decode, files written here for 16-colour planes and packed 4-bit pixels,
// and runs that cross lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "providers/pcx/PcxFamily.h"
#include "tests/support/FieldBytes.h"
#include "tests/support/FormatFamilyTests.h"
#include "tests/support/VariantFixtures.h"

namespace gp::test {
namespace {

GP_FORMAT_FAMILY_TESTS(Pcx, MakePcxProvider);

// The convert step is spliced between open and save inside a single-quoted shell word, so it may
// hold double quotes but no single ones. The two placeholders at the end reach Python as argv[1]
// and argv[2].
std::string PillowSave(const std::string& convert) {
  return "/usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1])" + convert +
         ".save(sys.argv[2])' {in} {out}";
}

class PcxVariant : public testing::TestWithParam<VariantCase> {};
TEST_P(PcxVariant, IsCloseToAnIndependentDecode) { ExpectVariantClose(*MakePcxProvider(), GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Pcx, PcxVariant,
    testing::Values(
        VariantCase{"MagickRgb", "convert {in} -alpha off {out}", ".pcx", Decoder::kPillow, false},
        VariantCase{"MagickPalette", "convert {in} -alpha off -type palette {out}", ".pcx", Decoder::kPillow, false},
        VariantCase{"MagickMonochrome", "convert {in} -alpha off -monochrome {out}", ".pcx", Decoder::kPillow, false},
        VariantCase{"PillowRgb", PillowSave(".convert(\"RGB\")"), ".pcx", Decoder::kImageMagick, false},
        VariantCase{"PillowPalette", PillowSave(".convert(\"RGB\").convert(\"P\")"), ".pcx", Decoder::kImageMagick,
                    false},
        VariantCase{"PillowGrey", PillowSave(".convert(\"L\")"), ".pcx", Decoder::kImageMagick, false},
        // ImageMagick shows these inverted: it takes the header's palette, all black here.
        VariantCase{"PillowBilevel", PillowSave(".convert(\"1\")"), ".pcx", Decoder::kPillow, false}),
    CaseName());

// 16 colours, as EGA planes of one bit (planes 4, bits 1) or packed nibbles (planes 1, bits 4).
std::string Pcx16(int width, int height, bool planar, const std::vector<int>& index) {
  std::string out;
  // A line's bits rounded up to whole 16-bit words, counted in bytes. For a width of 37, a plane
  // needs 37 bits and gets 6 bytes; nibbles need 148 bits and get 20.
  const std::size_t lineBytes = ((planar ? width : width * 4) + 15) / 16 * 2;
  Put(out, 0x0A, 1), Put(out, 5, 1), Put(out, 1, 1), Put(out, planar ? 1 : 4, 1);
  Put(out, 0, 4);
  // The header holds the last column and row, not the size, so a width of 37 is stored as 36; the
  // four zero bytes before it are the first column and row.
  Put(out, static_cast<std::uint64_t>(width - 1), 2), Put(out, static_cast<std::uint64_t>(height - 1), 2);
  Put(out, 72, 2), Put(out, 72, 2);
  // Entry i is red 17i, green 255 - 17i and blue 128, low byte first: entry 1 is 17, 238, 128.
  // GivesTheHeadersPalette works out its expected colours by the same formula, so change both
  // together.
  for (int i = 0; i < 16; ++i)
    Put(out, static_cast<std::uint64_t>(i * 17) | static_cast<std::uint64_t>(255 - i * 17) << 8 | 0x80u << 16, 3);
  Put(out, 0, 1), Put(out, planar ? 4 : 1, 1), Put(out, lineBytes, 2), Put(out, 1, 2);
  out.resize(128, '\0');
  for (int y = 0; y < height; ++y) {
    // Holds one row: a single line of nibbles, or its four planes one after another, each
    // lineBytes long. The bytes past the last pixel stay zero.
    std::string line(lineBytes * (planar ? 4 : 1), '\0');
    for (int x = 0; x < width; ++x) {
      const int v = index[static_cast<std::size_t>(y * width + x)];
      if (planar) {
        // Plane p takes bit p of the index, with the leftmost pixel in the top bit: x = 10 goes to
        // byte 1 of each plane under the mask 0x20.
        for (int p = 0; p < 4; ++p)
          if (v >> p & 1)
            line[static_cast<std::size_t>(p) * lineBytes + static_cast<std::size_t>(x / 8)] |=
                static_cast<char>(0x80 >> (x % 8));
      } else {
        line[static_cast<std::size_t>(x / 2)] |= static_cast<char>(x % 2 ? v : v << 4);
      }
    }
    // Every byte as a run of one, as simple writers do.
    for (const char b : line) {
      // The top two bits mark a run and the low six count it. A data byte of 0xC0 or more would
      // itself read as a run's start, so it can't stand alone; giving each byte a run avoids
      // telling the two apart.
      Put(out, 0xC1, 1);
      out.push_back(b);
    }
  }
  return out;
}

class Pcx16Colours : public testing::TestWithParam<bool> {};

TEST_P(Pcx16Colours, GivesTheHeadersPalette) {
  // 37 is a multiple of neither 8 nor 2, so both layouts end a line in a partly used byte followed
  // by a padding byte.
  const int width = 37, height = 20;
  std::vector<int> index(static_cast<std::size_t>(width * height));
  FullImage expected = BlankImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Bands three pixels wide that move with each row use all 16 indices, and show up a swapped
      // nibble, a lost plane or a shifted line.
      const int v = (x / 3 + y) % 16;
      index[static_cast<std::size_t>(y * width + x)] = v;
      double* p = expected.At(x, y);
      p[0] = v * 17 / 255.0, p[1] = (255 - v * 17) / 255.0, p[2] = 0x80 / 255.0, p[3] = 1;
    }
  const auto file = WriteScratchFile("sixteen.pcx", Pcx16(width, height, GetParam(), index));
  ExpectCloseAtFittedSize(*MakePcxProvider(), file, {256, 256}, expected, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Pcx, Pcx16Colours, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& planar) {
                           return planar.param ? "Planes" : "Nibbles";
                         });

TEST(Pcx, RunsMayCrossLines) {
  // 2 x 2 of 8-bit grey (no palette at the end): one run of 4 bytes of 200.
  std::string file;
  Put(file, 0x0A, 1), Put(file, 5, 1), Put(file, 1, 1), Put(file, 8, 1), Put(file, 0, 4), Put(file, 1, 2),
      Put(file, 1, 2);
  // Zeros cover the resolution, the header's palette and a reserved byte, up to the plane count at
  // offset 65.
  file.resize(65, '\0');
  Put(file, 1, 1), Put(file, 2, 2);
  file.resize(128, '\0');
  // 0xC4 is a run of four, which fills both lines of two bytes.
  Put(file, 0xC4, 1), Put(file, 200, 1);
  Picture pic;
  ASSERT_EQ(RenderFile(*MakePcxProvider(), WriteScratchFile("cross.pcx", file), {64, 64}, pic), Verdict::kOk);
  // The last of the four pixels, reached only if the run goes on into the second line.
  EXPECT_EQ(PixelAt(pic, 1, 1).g, 200);
}

TEST(Pcx, ForgedSizesAreRefusedBeforeAnyAllocation) {
  std::string file;
  // 0xFFFE is the last column and row, so the header claims 65535 x 65535 pixels.
  Put(file, 0x0A, 1), Put(file, 5, 1), Put(file, 1, 1), Put(file, 8, 1), Put(file, 0, 4), Put(file, 0xFFFE, 2),
      Put(file, 0xFFFE, 2);
  file.resize(65, '\0');
  Put(file, 3, 1), Put(file, 0xFFFF, 2);
  // Only 64 bytes follow the header, against nearly 13 billion for the claimed three planes.
  file.resize(128 + 64, '\0');
  Picture pic;
  EXPECT_EQ(RenderFile(*MakePcxProvider(), WriteScratchFile("huge.pcx", file), {64, 64}, pic), Verdict::kBroken);
}

}  // namespace
}  // namespace gp::test
