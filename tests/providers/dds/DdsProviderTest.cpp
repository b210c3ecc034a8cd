// DDS: ImageMagick's surfaces (uncompressed, DXT1, DXT3, DXT5) against Pillow's decode, BC4 and
// BC5 surfaces encoded here (with legacy and DX10 headers) against Pillow's decode, uncompressed
// bit masks against the source, the blocks' special cases, and forged headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "providers/dds/DdsFamily.h"
#include "tests/providers/dds/DdsHeader.h"
#include "tests/support/FieldBytes.h"
#include "tests/support/FormatFamilyTests.h"
#include "tests/support/VariantFixtures.h"

namespace gp::test {
namespace {

// Builds DDS files in memory or through an ImageMagick command, renders them with the provider
// from MakeDdsProvider, and compares the result with an independent decode, a computed picture or
// exact pixel values. Hand-made files are DdsHeader's bytes followed directly by surface data,
// saved to a scratch file first because rendering works from a path. The BC4 and BC5 cases get
// their data from BcData, which calls Bc4Block per block and channel. Each single-block test
// spells out its bits, so a failure points to one decoding rule.
GP_FORMAT_FAMILY_TESTS(Dds, MakeDdsProvider);

class DdsVariant : public testing::TestWithParam<VariantCase> {};
TEST_P(DdsVariant, IsCloseToAnIndependentDecode) { ExpectVariantClose(*MakeDdsProvider(), GetParam()); }
// The two uncompressed cases differ only in dds:mipmaps=0; without it, smaller levels follow the
// main surface and must not disturb its decoding.
INSTANTIATE_TEST_SUITE_P(
    Dds, DdsVariant,
    testing::Values(
        VariantCase{"MagickUncompressed", "convert {in} -define dds:compression=none -define dds:mipmaps=0 {out}",
                    ".dds", Decoder::kPillow},
        VariantCase{"MagickUncompressedWithMipmaps", "convert {in} -define dds:compression=none {out}", ".dds",
                    Decoder::kPillow},
        VariantCase{"MagickDxt1", "convert {in} -alpha off -define dds:compression=dxt1 {out}", ".dds",
                    Decoder::kPillow, false},
        VariantCase{"MagickDxt3", "convert {in} -define dds:compression=dxt3 {out}", ".dds", Decoder::kPillow},
        VariantCase{"MagickDxt5", "convert {in} -define dds:compression=dxt5 {out}", ".dds", Decoder::kPillow}),
    CaseName());

// A BC4 block of sixteen values: the extremes as its end points, eight steps between.
std::string Bc4Block(const std::array<int, 16>& values) {
  const int hi = *std::max_element(values.begin(), values.end()), lo = *std::min_element(values.begin(), values.end());
  std::string out;
  // The first end point must exceed the second to select the eight-value mode, so a flat block is
  // widened by one: all 100 gives 101 and 100, and index 1 still restores 100 exactly. At 255
  // there is no room and both ends are 255; index 0 then wins for every pixel, and it means the
  // first end point in either mode.
  Put(out, static_cast<std::uint64_t>(std::max(hi, lo + 1 > 255 ? 255 : lo + 1)), 1);
  Put(out, static_cast<std::uint64_t>(lo), 1);
  const int a0 = std::max(hi, lo + 1 > 255 ? 255 : lo + 1);
  std::uint64_t indices = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    int best = 0, bestError = 1 << 30;
    for (int k = 0; k < 8; ++k) {
      // Indices 0 and 1 are the end points themselves and 2 to 7 step down from a0 towards lo:
      // with 255 and 0, index 2 gives 6 * 255 / 7 = 218 and index 7 gives 36.
      const int v = k == 0 ? a0 : k == 1 ? lo : ((8 - k) * a0 + (k - 1) * lo) / 7;
      if (std::abs(v - values[i]) < bestError) best = k, bestError = std::abs(v - values[i]);
    }
    // Three bits a pixel, the first pixel lowest; sixteen of them fill the 48 bits written below
    // as six bytes.
    indices |= static_cast<std::uint64_t>(best) << (3 * i);
  }
  Put(out, indices, 6);
  return out;
}

// The red (and for BC5 green) channel of the picture in 4 x 4 blocks.
std::string BcData(const FullImage& image, int channels) {
  std::string out;
  // Block counts round up, so 150 x 101 makes 38 x 26 blocks. The channel loop is innermost
  // because BC5 keeps a pixel block's red and green halves side by side.
  for (int by = 0; by < (image.height + 3) / 4; ++by)
    for (int bx = 0; bx < (image.width + 3) / 4; ++bx)
      for (int c = 0; c < channels; ++c) {
        std::array<int, 16> values{};
        for (int i = 0; i < 16; ++i) {
          // Blocks that overhang the picture repeat its last column or row: at width 150 the last
          // block spans columns 148 to 151, and 150 and 151 take column 149.
          const int x = std::min(bx * 4 + i % 4, image.width - 1), y = std::min(by * 4 + i / 4, image.height - 1);
          values[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(image.At(x, y)[c] * 255));
        }
        out += Bc4Block(values);
      }
  return out;
}

// The channel count must agree with the format named by fourCc, or the data has the wrong length.
// DdsHeader writes dxgi only for "DX10", so the other cases leave it 0.
struct BcCase {
  const char* name;
  int channels;
  std::string fourCc;
  std::uint32_t dxgi;
  friend void PrintTo(const BcCase& c, std::ostream* os) { *os << c.name; }
};

class DdsBc45 : public testing::TestWithParam<BcCase> {};

TEST_P(DdsBc45, IsCloseToPillowsDecode) {
  const BcCase& c = GetParam();
  // Neither side is a multiple of four, which brings in partly filled blocks at the right and
  // bottom edges.
  const FullImage source = VariantSource(150, 101, false);
  const auto file = WriteScratchFile(std::string(c.name) + ".dds",
                                     DdsHeader(150, 101, 4, c.fourCc, 0, {}, c.dxgi) + BcData(source, c.channels));
  // Pillow reads the very same file, so what Bc4Block loses in encoding is in both pictures and
  // does not count towards the tolerance.
  const FullImage reference = PillowDecode(file);
  ASSERT_GT(reference.width, 0);
  ExpectCloseAtFittedSize(*MakeDdsProvider(), file, {64, 64}, reference, 6.0);
  ExpectCloseAtFittedSize(*MakeDdsProvider(), file, {256, 256}, reference, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Dds, DdsBc45,
                         testing::Values(BcCase{"Ati1", 1, "ATI1", 0}, BcCase{"Ati2", 2, "ATI2", 0},
                                         BcCase{"Dx10Bc5", 2, "DX10", 83}),
                         CaseName());

// Masks stand in the order red, green, blue, alpha, and a zero mask means the channel is not
// stored. The bits must be a multiple of eight, as pixels are written in whole bytes.
struct MaskCase {
  const char* name;
  std::uint32_t flags, bits;
  std::array<std::uint32_t, 4> masks;
  friend void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }
};

class DdsMasks : public testing::TestWithParam<MaskCase> {};

TEST_P(DdsMasks, GiveWhatTheMasksHold) {
  const MaskCase& c = GetParam();
  const FullImage source = VariantSource(45, 30, c.masks[3] != 0);
  FullImage expected = source;
  std::string data;
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < source.width; ++x) {
      const double* p = source.At(x, y);
      double* e = expected.At(x, y);
      std::uint32_t pixel = 0;
      const bool luminance = c.flags & 0x20000;
      for (int k = 0; k < 4; ++k) {
        const std::uint32_t mask = c.masks[static_cast<std::size_t>(k)];
        // Must come before the shift is worked out, since __builtin_ctz is undefined for zero.
        if (mask == 0) continue;
        const int shift = __builtin_ctz(mask);
        const std::uint32_t max = mask >> shift;
        const double v = luminance && k < 3 ? p[1] : p[k];
        // Quantises to the mask's width, and the expected value is taken from the stored one. For
        // mask 0x07E0 the shift is 5 and the maximum 63, so 0.5 is stored as 32 and expected back
        // as 32 / 63.
        const auto stored = static_cast<std::uint32_t>(std::lround(v * max));
        pixel |= stored << shift;
        e[k] = static_cast<double>(stored) / max;
      }
      // The luminance cases have only the first colour mask, filled from the source's green; the
      // grey it holds is expected in all three colours.
      if (luminance) e[1] = e[2] = e[0];
      if (c.masks[3] == 0) e[3] = 1;
      // Rows follow one another without padding, even where a 24-bit row of 45 pixels takes 135
      // bytes.
      Put(data, pixel, static_cast<int>(c.bits / 8));
    }
  const auto file =
      WriteScratchFile(std::string(c.name) + ".dds", DdsHeader(45, 30, c.flags, "", c.bits, c.masks) + data);
  ExpectCloseAtFittedSize(*MakeDdsProvider(), file, {256, 256}, expected, 1.0);
}

// The lowest flag bit is set in exactly those cases that have an alpha mask.
INSTANTIATE_TEST_SUITE_P(Dds, DdsMasks,
                         testing::Values(MaskCase{"Rgb565", 0x40, 16, {0xF800, 0x07E0, 0x001F, 0}},
                                         MaskCase{"Argb1555", 0x41, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}},
                                         MaskCase{"Argb4444", 0x41, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}},
                                         MaskCase{"Rgb888", 0x40, 24, {0xFF0000, 0xFF00, 0xFF, 0}},
                                         MaskCase{"Abgr8888", 0x41, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
                                         MaskCase{"Luminance8", 0x20000, 8, {0xFF, 0, 0, 0}},
                                         MaskCase{"LuminanceAlpha88", 0x20001, 16, {0xFF, 0, 0, 0xFF00}}),
                         CaseName());

TEST(Dds, LuminanceMasksOutsideThePixelMeanItsLowByte) {
  // As Pillow writes 8-bit grey: every colour mask 0xFF000000.
  const std::string file = DdsHeader(2, 1, 0x20000, "", 8, {0xFF000000, 0xFF000000, 0xFF000000, 0}) + "\x20\xE0";
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeDdsProvider(), WriteScratchFile("grey.dds", file), {64, 64}, pic), Verdict::kOk);
  // The two data bytes must come back unchanged, although the masks select no bit of an 8-bit
  // pixel.
  EXPECT_EQ(PixelAt(pic, 0, 0).g, 0x20);
  EXPECT_EQ(PixelAt(pic, 1, 0).g, 0xE0);
  EXPECT_EQ(PixelAt(pic, 1, 0).a, 255);
}

TEST(Dds, Bc1ThreeColourBlocksHaveAClearFourth) {
  // c0 <= c1: index 2 the mean, index 3 clear black. Pixels 0..3: c0, c1, mean, clear.
  std::string block;
  Put(block, 0x001F, 2);  // blue
  Put(block, 0xF800, 2);  // red
  // Two bits a pixel, lowest first: 00, 01, 10, 11 for the top row. The three zero bytes after it
  // give the other rows c0.
  Put(block, 0b11100100, 1);
  Put(block, 0, 3);
  Picture pic;
  ASSERT_EQ(
      RenderFile(*MakeDdsProvider(), WriteScratchFile("bc1.dds", DdsHeader(4, 4, 4, "DXT1") + block), {64, 64}, pic),
      Verdict::kOk);
  EXPECT_EQ(PixelAt(pic, 0, 0).b, 255);
  EXPECT_EQ(PixelAt(pic, 1, 0).r, 255);
  EXPECT_NEAR(PixelAt(pic, 2, 0).r, 128, 1);
  EXPECT_EQ(PixelAt(pic, 3, 0).a, 0);
}

TEST(Dds, Dxt5ColourBlocksAlwaysHaveFourColours) {
  // The same colour block as above (c0 <= c1) under a DXT5 alpha block of opaque 255s: index 3
  // is two thirds of the way to c1, opaque, not BC1's clear black.
  std::string block;
  // Equal alpha end points select the six-value mode, but all indices are 0, which is the first
  // end point, 255.
  Put(block, 255, 1);
  Put(block, 255, 1);
  Put(block, 0, 6);
  Put(block, 0x001F, 2);
  Put(block, 0xF800, 2);
  Put(block, 0b11100100, 1);
  Put(block, 0, 3);
  Picture pic;
  ASSERT_EQ(
      RenderFile(*MakeDdsProvider(), WriteScratchFile("dxt5.dds", DdsHeader(4, 4, 4, "DXT5") + block), {64, 64}, pic),
      Verdict::kOk);
  EXPECT_EQ(PixelAt(pic, 3, 0).a, 255);
  EXPECT_NEAR(PixelAt(pic, 3, 0).r, 170, 1);
  EXPECT_NEAR(PixelAt(pic, 3, 0).b, 85, 1);
}

TEST(Dds, SignedBc4IsShownFromMinusOneToOne) {
  // End points -127 and 127 (-128 is -127 too); indices 0, 1 for the first two pixels.
  std::string block;
  Put(block, 0x81, 1);  // -127
  Put(block, 0x7F, 1);  // 127: a0 <= a1, six steps and the two extremes
  // Three bits a pixel from the lowest: pixel 0 has index 0, pixel 1 has index 1, and the rest
  // have 0.
  Put(block, 0b001000, 6);
  Picture pic;
  ASSERT_EQ(
      RenderFile(*MakeDdsProvider(), WriteScratchFile("bc4s.dds", DdsHeader(4, 4, 4, "BC4S") + block), {64, 64}, pic),
      Verdict::kOk);
  EXPECT_EQ(PixelAt(pic, 0, 0).g, 0);
  EXPECT_EQ(PixelAt(pic, 1, 0).g, 255);
}

class DdsForged : public testing::TestWithParam<std::string> {};

TEST_P(DdsForged, IsRefusedBeforeAnyAllocation) {
  Picture pic;
  EXPECT_EQ(RenderFile(*MakeDdsProvider(), WriteScratchFile("forged.dds", GetParam()), {64, 64}, pic),
            Verdict::kBroken);
}

// In order: a size needing far more than the 64 bytes given, a zero width, a DXGI format and a
// fourCc that must be refused, 12-bit pixels, and a header with no data. The middle three carry
// enough bytes for 16 x 16 pixels, so they must be refused for their format rather than their
// length.
INSTANTIATE_TEST_SUITE_P(
    Dds, DdsForged,
    testing::Values(DdsHeader(60000, 60000, 4, "DXT1") + std::string(64, '\0'),
                    DdsHeader(0, 16, 4, "DXT1") + std::string(64, '\0'),
                    DdsHeader(16, 16, 4, "DX10", 0, {}, 134) + std::string(256, '\0'),  // ASTC 4 x 4
                    DdsHeader(16, 16, 4, "DXT9") + std::string(256, '\0'),
                    DdsHeader(16, 16, 0x40, "", 12, {0xF00, 0xF0, 0xF, 0}) + std::string(512, '\0'),
                    DdsHeader(16, 16, 4, "DXT1")));

}  // namespace
}  // namespace gp::test
