// BC6H and BC7 surfaces: blocks of every mode written field by field here, decoded against
// Pillow's decoder and against pixels worked out by hand; BC6H's light tone-mapped as the HDR
// families' is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "providers/core/HalfFloat.h"
#include "providers/dds/Bc6hBlock.h"
#include "providers/dds/Bc7Block.h"
#include "providers/dds/DdsFamily.h"
#include "tests/providers/dds/DdsHeader.h"
#include "tests/support/FieldBytes.h"
#include "tests/support/LinearLight.h"
#include "tests/support/VariantFixtures.h"

namespace gp::test {
namespace {

constexpr std::uint32_t kBc6hUnsigned = 95, kBc6hSigned = 96, kBc7 = 98;

std::string Dx10Header(std::uint32_t width, std::uint32_t height, std::uint32_t dxgi) {
  return DdsHeader(width, height, 4, "DX10", 0, {}, dxgi);
}

// A block written field by field, from its lowest bit up.
class BlockWriter {
 public:
  BlockWriter& Write(std::uint64_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++position_)
      if (value >> i & 1) block_[static_cast<std::size_t>(position_ / 8)] |= static_cast<char>(1 << (position_ % 8));
    return *this;
  }
  int Position() const { return position_; }
  const std::string& Bytes() const { return block_; }

 private:
  std::string block_ = std::string(16, '\0');
  int position_ = 0;
};

// BC7's fields, mode by mode: subsets, partition, rotation, selector, colour, alpha bits, a
// p-bit for each end point or each subset, the two index widths.
struct Bc7Fields {
  int subsets, partitionBits, rotationBits, selectorBits, colourBits, alphaBits, endPBits, sharedPBits, index,
      secondIndex;
};
constexpr Bc7Fields kBc7Fields[8] = {{3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
                                     {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
                                     {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
                                     {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0}};

// Anchor pixels of the partitions the random blocks use (the first subset's is pixel 0).
int SecondAnchor(int subsets, int partition) {
  static constexpr int kOfTwo[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2, 2, 8,
                                     8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8, 2, 2,
                                     2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15};
  static constexpr int kOfThree[64] = {3, 3,  15, 15, 8, 3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,
                                       3, 3,  8,  15, 3, 3,  6,  10, 5,  8,  8,  6,  8,  5,  15, 15,
                                       8, 15, 3,  5,  6, 10, 8,  15, 15, 3,  15, 5,  15, 15, 15, 15,
                                       3, 15, 5,  5,  5, 8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3};
  return subsets == 2 ? kOfTwo[partition] : subsets == 3 ? kOfThree[partition] : -1;
}
int ThirdAnchor(int subsets, int partition) {
  static constexpr int kOfThree[64] = {15, 8, 8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,
                                       15, 8, 15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
                                       15, 3, 15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8,
                                       15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};
  return subsets == 3 ? kOfThree[partition] : -1;
}

// A BC7 block of the mode with every other field drawn from the generator.
std::string RandomBc7Block(int mode, std::mt19937& random) {
  const Bc7Fields& f = kBc7Fields[mode];
  const auto draw = [&](int bits) { return bits == 0 ? 0u : static_cast<unsigned>(random() & ((1u << bits) - 1)); };
  BlockWriter w;
  w.Write(1u << mode, mode + 1);
  const int partition = static_cast<int>(draw(f.partitionBits));
  w.Write(static_cast<unsigned>(partition), f.partitionBits).Write(draw(f.rotationBits), f.rotationBits);
  w.Write(draw(f.selectorBits), f.selectorBits);
  for (int i = 0; i < 3 * 2 * f.subsets; ++i) w.Write(draw(f.colourBits), f.colourBits);
  for (int i = 0; i < 2 * f.subsets; ++i) w.Write(draw(f.alphaBits), f.alphaBits);
  for (int i = 0; i < 2 * f.subsets * f.endPBits + f.subsets * f.sharedPBits; ++i) w.Write(draw(1), 1);
  for (int i = 0; i < 16; ++i) {
    const bool anchor = i == 0 || i == SecondAnchor(f.subsets, partition) || i == ThirdAnchor(f.subsets, partition);
    w.Write(draw(f.index - anchor), f.index - anchor);
  }
  for (int i = 0; f.secondIndex && i < 16; ++i) w.Write(draw(f.secondIndex - (i == 0)), f.secondIndex - (i == 0));
  EXPECT_EQ(w.Position(), 128) << "mode " << mode;
  return w.Bytes();
}

// A BC6H block: the mode's bits, then random bits for the rest (every pattern is a valid block).
std::string RandomBc6hBlock(unsigned modeBits, int modeBitCount, std::mt19937& random) {
  BlockWriter w;
  w.Write(modeBits, modeBitCount);
  while (w.Position() < 128) w.Write(random() & 1, 1);
  return w.Bytes();
}

// Our decode of every block against Pillow's of the same file, pixel by pixel.
void ExpectPillowsPixels(const std::string& name, int width, int height, std::uint32_t dxgi, const std::string& blocks,
                         int tolerance) {
  const auto file = WriteScratchFile(
      name + ".dds", Dx10Header(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), dxgi) + blocks);
  const FullImage reference = PillowDecode(file);
  ASSERT_EQ(reference.width, width) << "Pillow did not read " << name;
  const int across = width / 4;
  int worst = 0, worstBlock = -1;
  for (int b = 0; b < static_cast<int>(blocks.size() / 16); ++b) {
    const auto* block = reinterpret_cast<const std::uint8_t*>(blocks.data()) + b * 16;
    std::array<int, 64> ours{};
    if (dxgi == kBc7) {
      std::array<std::uint8_t, 64> rgba{};
      DecodeBc7Block(block, rgba);
      std::copy(rgba.begin(), rgba.end(), ours.begin());
    } else {
      // Pillow shows BC6H's light clipped to 0..1 and truncated to 8 bits, with opaque alpha.
      std::array<float, 48> rgb{};
      DecodeBc6hBlock(block, dxgi == kBc6hSigned, rgb);
      for (std::size_t i = 0; i < 16; ++i) {
        for (std::size_t c = 0; c < 3; ++c)
          ours[i * 4 + c] = static_cast<int>(std::clamp(rgb[i * 3 + c], 0.0f, 1.0f) * 255.0f);
        ours[i * 4 + 3] = 255;
      }
    }
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 4; ++c) {
        const int theirs =
            static_cast<int>(std::lround(reference.At((b % across) * 4 + i % 4, (b / across) * 4 + i / 4)[c] * 255));
        const int mine = ours[static_cast<std::size_t>(i * 4 + c)];
        if (std::abs(mine - theirs) > worst) worst = std::abs(mine - theirs), worstBlock = b;
      }
  }
  EXPECT_LE(worst, tolerance) << name << ": block " << worstBlock;
}

TEST(DdsBc7, EveryModeMatchesPillowsDecode) {
  // Eight rows of blocks, one mode each, sixteen random blocks a row.
  std::mt19937 random(7);
  std::string blocks;
  for (int mode = 0; mode < 8; ++mode)
    for (int i = 0; i < 16; ++i) blocks += RandomBc7Block(mode, random);
  ExpectPillowsPixels("bc7-modes", 64, 32, kBc7, blocks, 0);
}

TEST(DdsBc7, EveryPartitionMatchesPillowsDecode) {
  // The partitioned modes (0, 1, 2, 3, 7) over all of their partitions: mode 0 has sixteen.
  std::mt19937 random(11);
  std::string blocks;
  for (const int mode : {0, 1, 2, 3, 7})
    for (int partition = 0; partition < 64; ++partition) {
      std::string block;
      do block = RandomBc7Block(mode, random);
      while (((static_cast<unsigned char>(block[0]) | static_cast<unsigned char>(block[1]) << 8) >> (mode + 1) &
              ((1 << kBc7Fields[mode].partitionBits) - 1)) != partition % (1 << kBc7Fields[mode].partitionBits));
      blocks += block;
    }
  ExpectPillowsPixels("bc7-partitions", 64, 80, kBc7, blocks, 0);
}

struct Bc6hModeBits {
  unsigned bits;
  int count;
};
constexpr Bc6hModeBits kBc6hModes[14] = {{0, 2},  {1, 2},  {2, 5},  {6, 5}, {10, 5}, {14, 5}, {18, 5},
                                         {22, 5}, {26, 5}, {30, 5}, {3, 5}, {7, 5},  {11, 5}, {15, 5}};

class DdsBc6h : public testing::TestWithParam<std::uint32_t> {};

TEST_P(DdsBc6h, EveryModeMatchesPillowsDecode) {
  // A row of 32 blocks for each mode; 2-subset modes draw every partition over a row, as random
  // bits give every value of the partition field. Pillow does not sign-extend a signed end point
  // made from a difference (it shows a negative one as the brightest light), so signed surfaces
  // are compared on the modes that store their end points whole (9 and 10); the differences'
  // sign is worked by hand below.
  const bool isSigned = GetParam() == kBc6hSigned;
  std::mt19937 random(GetParam());
  std::string blocks;
  int rows = 0;
  for (int mode = 0; mode < 14; ++mode) {
    if (isSigned && mode != 9 && mode != 10) continue;
    for (int i = 0; i < 32; ++i) blocks += RandomBc6hBlock(kBc6hModes[mode].bits, kBc6hModes[mode].count, random);
    ++rows;
  }
  // Pillow interpolates without rounding: at most a step of the 8-bit values it shows.
  ExpectPillowsPixels(isSigned ? "bc6h-signed" : "bc6h", 128, rows * 4, GetParam(), blocks, 1);
}

INSTANTIATE_TEST_SUITE_P(Dds, DdsBc6h, testing::Values(kBc6hUnsigned, kBc6hSigned),
                         [](const testing::TestParamInfo<std::uint32_t>& p) {
                           return p.param == kBc6hSigned ? std::string("Signed") : std::string("Unsigned");
                         });

// Blocks worked out by hand: what each pixel named must be, RGBA.
struct Bc7HandCase {
  const char* name;
  std::string block;
  int pixel;
  std::array<int, 4> rgba;
  friend void PrintTo(const Bc7HandCase& c, std::ostream* os) { *os << c.name; }
};

std::string Mode6Block() {
  // One subset, 7-bit end points and a p-bit each: end 0 all 0x7F + p 1 = 255, end 1 all 0 + p 0.
  // 4-bit indices: pixel 0 (anchor, 3 bits) 0, pixel 1 15, pixel 2 8, the rest 0.
  BlockWriter w;
  w.Write(1 << 6, 7);
  for (int i = 0; i < 4; ++i) w.Write(0x7F, 7).Write(0, 7);
  w.Write(1, 1).Write(0, 1);
  w.Write(0, 3).Write(15, 4).Write(8, 4);
  return w.Bytes();
}

std::string Mode4RotatedBlock() {
  // Rotation 1 (alpha swapped with red), selector 1 (colour takes the 3-bit indices): colour end
  // points red 31 (255) to 0, green and blue 0; alpha 0 to 63 (255). Pixel 1: 3-bit index 7
  // (full red-end 1 = 0), 2-bit index 3 (alpha-end 1 = 255); after the swap red 255, alpha 0.
  BlockWriter w;
  w.Write(1 << 4, 5).Write(1, 2).Write(1, 1);
  w.Write(31, 5).Write(0, 5).Write(0, 5).Write(0, 5).Write(0, 5).Write(0, 5);
  w.Write(0, 6).Write(63, 6);
  w.Write(0, 1).Write(3, 2);  // primary (2-bit) indices, pixel 0 anchor
  for (int i = 2; i < 16; ++i) w.Write(0, 2);
  w.Write(0, 2).Write(7, 3);  // secondary (3-bit) indices
  return w.Bytes();
}

std::string Mode1Partition17Block() {
  // Two subsets, partition 17 (pixels 0, 1, 2, 3, 7 in subset 1, its anchor pixel 2):
  // subset 0 grey 0 to grey 63 (6 bits, shared p-bit 1 -> 7 bits: 1 and 127), subset 1 black to
  // red 63 (p-bit 0 -> 126). 3-bit indices: pixel 2 (anchor, 2 bits) index 3, weight 27.
  BlockWriter w;
  w.Write(1 << 1, 2).Write(17, 6);
  // Red ends: s0e0, s0e1, s1e0, s1e1; then green, then blue.
  w.Write(0, 6).Write(63, 6).Write(0, 6).Write(63, 6);
  w.Write(0, 6).Write(63, 6).Write(0, 6).Write(0, 6);
  w.Write(0, 6).Write(63, 6).Write(0, 6).Write(0, 6);
  w.Write(1, 1).Write(0, 1);              // shared p-bits: subset 0 odd, subset 1 even
  w.Write(0, 2).Write(0, 3).Write(3, 2);  // pixels 0 (anchor), 1, 2 (anchor)
  return w.Bytes();
}

class DdsBc7ByHand : public testing::TestWithParam<Bc7HandCase> {};

TEST_P(DdsBc7ByHand, GivesTheWorkedPixel) {
  const Bc7HandCase& c = GetParam();
  std::array<std::uint8_t, 64> rgba{};
  DecodeBc7Block(reinterpret_cast<const std::uint8_t*>(c.block.data()), rgba);
  const auto p = static_cast<std::size_t>(c.pixel) * 4;
  EXPECT_EQ((std::array<int, 4>{rgba[p], rgba[p + 1], rgba[p + 2], rgba[p + 3]}), c.rgba);
}

INSTANTIATE_TEST_SUITE_P(
    Dds, DdsBc7ByHand,
    testing::Values(Bc7HandCase{"Mode6FirstEnd", Mode6Block(), 0, {255, 255, 255, 255}},
                    Bc7HandCase{"Mode6SecondEnd", Mode6Block(), 1, {0, 0, 0, 0}},
                    // weight 34: (30 * 255 + 32) >> 6 = 120
                    Bc7HandCase{"Mode6Halfway", Mode6Block(), 2, {120, 120, 120, 120}},
                    Bc7HandCase{"Mode4RotationAndSelector", Mode4RotatedBlock(), 1, {255, 0, 0, 0}},
                    // subset 1 ends: black and red 126 widened to 253; (37 * 0 + 27 * 253 + 32) >> 6
                    Bc7HandCase{"Mode1SecondSubsetAnchor", Mode1Partition17Block(), 2, {107, 0, 0, 255}},
                    // subset 0, index 0: its first end, 7-bit 1 widened to 2
                    Bc7HandCase{"Mode1FirstSubset", Mode1Partition17Block(), 4, {2, 2, 2, 255}},
                    Bc7HandCase{"ReservedModeIsClearBlack", std::string(16, '\0'), 5, {0, 0, 0, 0}}),
    CaseName());

TEST(DdsBc6h, DirectEndPointsGiveTheirHalfFloats) {
  // Mode 10 (0b00011): one subset, six 10-bit end points stored as they are. End 0: red 0, green
  // 0x3FF (the top: 0xFFFF -> half 0x7BFF, 65504), blue 512 -> (512 << 16 | 0x8000) >> 10 = 32800
  // -> half (32800 * 31) >> 6 = 15887 (1.5137); end 1 all 0. Pixel 0 index 0; pixel 1 index 15.
  BlockWriter w;
  w.Write(3, 5).Write(0, 10).Write(0x3FF, 10).Write(512, 10).Write(0, 10).Write(0, 10).Write(0, 10);
  w.Write(0, 3).Write(15, 4);
  std::array<float, 48> rgb{};
  DecodeBc6hBlock(reinterpret_cast<const std::uint8_t*>(w.Bytes().data()), false, rgb);
  EXPECT_EQ(rgb[0], 0.0f);
  EXPECT_EQ(rgb[1], 65504.0f);
  EXPECT_FLOAT_EQ(rgb[2], HalfToFloat(15887));
  EXPECT_NEAR(rgb[2], 1.5137, 1e-3);
  EXPECT_EQ(rgb[5], 0.0f);
}

TEST(DdsBc6h, SignedDifferenceBelowZeroIsNegativeLight) {
  // Mode 11 (0b00111): 11-bit base, 9-bit differences. Signed: base red 1 (bits 0..9 then bit 10),
  // difference -3 (0x1FD): end 1 red is -2, not the 11-bit 2046. Pixel 1, index 15: end 1.
  BlockWriter w;
  w.Write(7, 5).Write(1, 10).Write(0, 10).Write(0, 10);
  w.Write(0x1FD, 9).Write(0, 1).Write(0, 9).Write(0, 1).Write(0, 9).Write(0, 1);
  w.Write(0, 3).Write(15, 4);
  std::array<float, 48> rgb{};
  DecodeBc6hBlock(reinterpret_cast<const std::uint8_t*>(w.Bytes().data()), true, rgb);
  EXPECT_GT(rgb[0], 0.0f);
  EXPECT_LT(rgb[3], 0.0f);
  // -2 of 11 bits: -((2 << 15) + 0x4000) >> 10 = -80, finished -(80 * 31 >> 5) = -77: half 0x804D.
  EXPECT_FLOAT_EQ(rgb[3], HalfToFloat(0x804D));
}

TEST(DdsBc6h, SixteenBitBaseKeepsItsReversedTopBits) {
  // Mode 13 (0b01111): red's base bits 0..9 first, its bits 15..10 later, stored from the top
  // down. Base red 0x3C00 * 64 / 31 rounded up (half 1.0 once finished); deltas 0; signed.
  const int base = (0x3C00 * 32 + 30) / 31;  // signed: finished as (v * 31) >> 5
  BlockWriter w;
  w.Write(15, 5).Write(static_cast<unsigned>(base) & 0x3FF, 10).Write(0, 10).Write(0, 10);
  w.Write(0, 4);
  for (int b = 15; b >= 10; --b) w.Write(static_cast<unsigned>(base) >> b & 1, 1);
  w.Write(0, 4).Write(0, 6).Write(0, 4).Write(0, 6);
  std::array<float, 48> rgb{};
  DecodeBc6hBlock(reinterpret_cast<const std::uint8_t*>(w.Bytes().data()), true, rgb);
  EXPECT_EQ(rgb[0], 1.0f);
  EXPECT_EQ(rgb[1], 0.0f);
}

// BC6H mode 10 blocks of linear light: each channel's extremes in the block as its end points,
// one 4-bit index a pixel from the mean of its channels' places between them.
std::string Bc6hEncode(const FullImage& light) {
  const auto toStored = [](double v) {
    // The 10-bit end point whose finished half is nearest v (v >= 0).
    int best = 0;
    double bestError = 1e30;
    for (int e = 0; e < 1024; ++e) {
      const int unq = e == 0 ? 0 : e == 1023 ? 0xFFFF : ((e << 16) + 0x8000) >> 10;
      const double error = std::abs(HalfToFloat(static_cast<std::uint16_t>((unq * 31) >> 6)) - v);
      if (error < bestError) best = e, bestError = error;
    }
    return best;
  };
  std::string out;
  for (int by = 0; by < light.height / 4; ++by)
    for (int bx = 0; bx < light.width / 4; ++bx) {
      std::array<double, 3> lo{1e30, 1e30, 1e30}, hi{-1, -1, -1};
      for (int i = 0; i < 16; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
          const double v = light.At(bx * 4 + i % 4, by * 4 + i / 4)[c];
          lo[c] = std::min(lo[c], v), hi[c] = std::max(hi[c], v);
        }
      BlockWriter w;
      w.Write(3, 5);
      for (std::size_t c = 0; c < 3; ++c) w.Write(static_cast<unsigned>(toStored(lo[c])), 10);
      for (std::size_t c = 0; c < 3; ++c) w.Write(static_cast<unsigned>(toStored(hi[c])), 10);
      for (int i = 0; i < 16; ++i) {
        double t = 0;
        for (std::size_t c = 0; c < 3; ++c)
          if (hi[c] > lo[c]) t += (light.At(bx * 4 + i % 4, by * 4 + i / 4)[c] - lo[c]) / (hi[c] - lo[c]) / 3;
        const int index = std::min(static_cast<int>(std::lround(t * 15)), i == 0 ? 7 : 15);
        w.Write(static_cast<unsigned>(index), i == 0 ? 3 : 4);
      }
      out += w.Bytes();
    }
  return out;
}

TEST(DdsBc6h, LightIsToneMappedAsTheHdrFamiliesShowIt) {
  // Highlights four times white: clipped at white they would lose the pattern's bright square.
  const FullImage light = LinearPattern(96, 64);
  const auto file = WriteScratchFile("light.dds", Dx10Header(96, 64, kBc6hUnsigned) + Bc6hEncode(light));
  for (const Box box : {Box{48, 48}, Box{256, 256}}) {
    Picture pic;
    ASSERT_EQ(RenderFile(*MakeDdsProvider(), file, box, pic), Verdict::kOk);
    EXPECT_LT(MeanDifferenceOnWhite(pic, ExpectedToneMapped(light, pic.width, pic.height)), 6.0)
        << box.width << " x " << box.height;
  }
}

TEST(DdsBc6h, CutSurfaceKeepsItsWholeBlockRows) {
  std::mt19937 random(3);
  std::string blocks;
  for (int i = 0; i < 4 * 2; ++i) blocks += RandomBc6hBlock(3, 5, random);
  Picture pic;
  ASSERT_EQ(
      RenderFile(*MakeDdsProvider(),
                 WriteScratchFile("cut.dds", Dx10Header(16, 16, kBc6hUnsigned) + blocks + "\x01\x02"), {16, 16}, pic),
      Verdict::kOk);
  EXPECT_GT(PixelAt(pic, 0, 7).a, 0);
  EXPECT_EQ(PixelAt(pic, 0, 8).a, 0);
}

}  // namespace
}  // namespace gp::test
