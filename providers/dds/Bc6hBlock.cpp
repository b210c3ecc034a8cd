/*
 * Decodes a 16-byte block strictly in stored order through one bit reader: mode, header runs,
 * partition, then sixteen indices. Two tables indexed by the mode number drive it: kModes gives
 * the widths and kRuns says which end point bits each header bit fills. The end points are then
 * rebuilt from their differences, sign-extended if signed, widened to 16 bits, interpolated for
 * each pixel and turned into floats. Each read moves the shared position, so a read left out or
 * reordered would shift everything after it.
 */
#include "providers/dds/Bc6hBlock.h"

#include <cstring>

#include "providers/core/HalfFloat.h"
#include "providers/dds/BptcTables.h"

namespace gp {
namespace {

// The end point values a header fills: the first subset's two ends, then the second's.
enum Value : std::uint8_t { R0, G0, B0, R1, G1, B1, R2, G2, B2, R3, G3, B3 };

// A run of header bits going to one value, from bit `first` to bit `last` (downwards when
// last < first), packed as value << 8 | first << 4 | last.
constexpr std::uint16_t Bits(Value value, int first, int last) {
  // Four bits for each position are enough, as the highest one used is 15. Bits(B3, 5, 4) packs to
  // 0x0B54: value 11, from bit 5 down to bit 4.
  return static_cast<std::uint16_t>(value << 8 | first << 4 | last);
}

struct Bc6hMode {
  int subsets;
  bool deltas;  // ends after the first are stored as differences from it
  // Width of the first end point, and the width to which ends rebuilt from differences wrap.
  int endpointBits;
  // Widths for red, green and blue, read only when deltas is set.
  std::array<int, 3> deltaBits;
  // Must equal the summed length of the mode's runs in kRuns, because the decoder stops there. For
  // the first mode that is 3 * 10 + 9 * 5 = 75; with 2 mode bits, 5 partition bits and 46 index
  // bits it fills the 128.
  int headerBits;  // after the mode bits, before the partition
};

// Modes in the order of their numbers (2-bit modes 0 and 1, then the 5-bit ones by value).
constexpr std::array<Bc6hMode, 14> kModes = {{
    {2, true, 10, {5, 5, 5}, 75},
    {2, true, 7, {6, 6, 6}, 75},
    {2, true, 11, {5, 4, 4}, 72},
    {2, true, 11, {4, 5, 4}, 72},
    {2, true, 11, {4, 4, 5}, 72},
    {2, true, 9, {5, 5, 5}, 72},
    {2, true, 8, {6, 5, 5}, 72},
    {2, true, 8, {5, 6, 5}, 72},
    {2, true, 8, {5, 5, 6}, 72},
    {2, false, 6, {6, 6, 6}, 72},
    {1, false, 10, {10, 10, 10}, 60},
    {1, true, 11, {9, 9, 9}, 60},
    {1, true, 12, {8, 8, 8}, 60},
    {1, true, 16, {4, 4, 4}, 60},
}};

// Each mode's header runs in the order stored, after its mode bits; 0 ends a list.
constexpr std::array<std::array<std::uint16_t, 21>, 14> kRuns = {{
    {Bits(G2, 4, 4), Bits(B2, 4, 4), Bits(B3, 4, 4), Bits(R0, 0, 9), Bits(G0, 0, 9), Bits(B0, 0, 9), Bits(R1, 0, 4),
     Bits(G3, 4, 4), Bits(G2, 0, 3), Bits(G1, 0, 4), Bits(B3, 0, 0), Bits(G3, 0, 3), Bits(B1, 0, 4), Bits(B3, 1, 1),
     Bits(B2, 0, 3), Bits(R2, 0, 4), Bits(B3, 2, 2), Bits(R3, 0, 4), Bits(B3, 3, 3)},
    {Bits(G2, 5, 5), Bits(G3, 4, 5), Bits(R0, 0, 6), Bits(B3, 0, 1), Bits(B2, 4, 4), Bits(G0, 0, 6), Bits(B2, 5, 5),
     Bits(B3, 2, 2), Bits(G2, 4, 4), Bits(B0, 0, 6), Bits(B3, 3, 3), Bits(B3, 5, 4), Bits(R1, 0, 5), Bits(G2, 0, 3),
     Bits(G1, 0, 5), Bits(G3, 0, 3), Bits(B1, 0, 5), Bits(B2, 0, 3), Bits(R2, 0, 5), Bits(R3, 0, 5)},
    {Bits(R0, 0, 9), Bits(G0, 0, 9), Bits(B0, 0, 9), Bits(R1, 0, 4), Bits(R0, 10, 10), Bits(G2, 0, 3), Bits(G1, 0, 3),
     Bits(G0, 10, 10), Bits(B3, 0, 0), Bits(G3, 0, 3), Bits(B1, 0, 3), Bits(B0, 10, 10), Bits(B3, 1, 1), Bits(B2, 0, 3),
     Bits(R2, 0, 4), Bits(B3, 2, 2), Bits(R3, 0, 4), Bits(B3, 3, 3)},
    {Bits(R0, 0, 9), Bits(G0, 0, 9),   Bits(B0, 0, 9), Bits(R1, 0, 3), Bits(R0, 10, 10), Bits(G3, 4, 4), Bits(G2, 0, 3),
     Bits(G1, 0, 4), Bits(G0, 10, 10), Bits(G3, 0, 3), Bits(B1, 0, 3), Bits(B0, 10, 10), Bits(B3, 1, 1), Bits(B2, 0, 3),
     Bits(R2, 0, 3), Bits(B3, 0, 0),   Bits(B3, 2, 2), Bits(R3, 0, 3), Bits(G2, 4, 4),   Bits(B3, 3, 3)},
    {Bits(R0, 0, 9), Bits(G0, 0, 9), Bits(B0, 0, 9), Bits(R1, 0, 3), Bits(R0, 10, 10), Bits(B2, 4, 4), Bits(G2, 0, 3),
     Bits(G1, 0, 3), Bits(G0, 10, 10), Bits(B3, 0, 0), Bits(G3, 0, 3), Bits(B1, 0, 4), Bits(B0, 10, 10), Bits(B2, 0, 3),
     Bits(R2, 0, 3), Bits(B3, 1, 2), Bits(R3, 0, 3), Bits(B3, 4, 3)},
    {Bits(R0, 0, 8), Bits(B2, 4, 4), Bits(G0, 0, 8), Bits(G2, 4, 4), Bits(B0, 0, 8), Bits(B3, 4, 4), Bits(R1, 0, 4),
     Bits(G3, 4, 4), Bits(G2, 0, 3), Bits(G1, 0, 4), Bits(B3, 0, 0), Bits(G3, 0, 3), Bits(B1, 0, 4), Bits(B3, 1, 1),
     Bits(B2, 0, 3), Bits(R2, 0, 4), Bits(B3, 2, 2), Bits(R3, 0, 4), Bits(B3, 3, 3)},
    {Bits(R0, 0, 7), Bits(G3, 4, 4), Bits(B2, 4, 4), Bits(G0, 0, 7), Bits(B3, 2, 2), Bits(G2, 4, 4), Bits(B0, 0, 7),
     Bits(B3, 3, 4), Bits(R1, 0, 5), Bits(G2, 0, 3), Bits(G1, 0, 4), Bits(B3, 0, 0), Bits(G3, 0, 3), Bits(B1, 0, 4),
     Bits(B3, 1, 1), Bits(B2, 0, 3), Bits(R2, 0, 5), Bits(R3, 0, 5)},
    {Bits(R0, 0, 7), Bits(B3, 0, 0), Bits(B2, 4, 4), Bits(G0, 0, 7), Bits(G2, 5, 4), Bits(B0, 0, 7), Bits(G3, 5, 5),
     Bits(B3, 4, 4), Bits(R1, 0, 4), Bits(G3, 4, 4), Bits(G2, 0, 3), Bits(G1, 0, 5), Bits(G3, 0, 3), Bits(B1, 0, 4),
     Bits(B3, 1, 1), Bits(B2, 0, 3), Bits(R2, 0, 4), Bits(B3, 2, 2), Bits(R3, 0, 4), Bits(B3, 3, 3)},
    {Bits(R0, 0, 7), Bits(B3, 1, 1), Bits(B2, 4, 4), Bits(G0, 0, 7), Bits(B2, 5, 5), Bits(G2, 4, 4), Bits(B0, 0, 7),
     Bits(B3, 5, 4), Bits(R1, 0, 4), Bits(G3, 4, 4), Bits(G2, 0, 3), Bits(G1, 0, 4), Bits(B3, 0, 0), Bits(G3, 0, 3),
     Bits(B1, 0, 5), Bits(B2, 0, 3), Bits(R2, 0, 4), Bits(B3, 2, 2), Bits(R3, 0, 4), Bits(B3, 3, 3)},
    {Bits(R0, 0, 5), Bits(G3, 4, 4), Bits(B3, 0, 1), Bits(B2, 4, 4), Bits(G0, 0, 5), Bits(G2, 5, 5), Bits(B2, 5, 5),
     Bits(B3, 2, 2), Bits(G2, 4, 4), Bits(B0, 0, 5), Bits(G3, 5, 5), Bits(B3, 3, 3), Bits(B3, 5, 4), Bits(R1, 0, 5),
     Bits(G2, 0, 3), Bits(G1, 0, 5), Bits(G3, 0, 3), Bits(B1, 0, 5), Bits(B2, 0, 3), Bits(R2, 0, 5), Bits(R3, 0, 5)},
    {Bits(R0, 0, 9), Bits(G0, 0, 9), Bits(B0, 0, 9), Bits(R1, 0, 9), Bits(G1, 0, 9), Bits(B1, 0, 9)},
    {Bits(R0, 0, 9), Bits(G0, 0, 9), Bits(B0, 0, 9), Bits(R1, 0, 8), Bits(R0, 10, 10), Bits(G1, 0, 8), Bits(G0, 10, 10),
     Bits(B1, 0, 8), Bits(B0, 10, 10)},
    {Bits(R0, 0, 9), Bits(G0, 0, 9), Bits(B0, 0, 9), Bits(R1, 0, 7), Bits(R0, 11, 10), Bits(G1, 0, 7), Bits(G0, 11, 10),
     Bits(B1, 0, 7), Bits(B0, 11, 10)},
    {Bits(R0, 0, 9), Bits(G0, 0, 9), Bits(B0, 0, 9), Bits(R1, 0, 3), Bits(R0, 15, 10), Bits(G1, 0, 3), Bits(G0, 15, 10),
     Bits(B1, 0, 3), Bits(B0, 15, 10)},
}};

// The mode's number from the block's first bits, or -1 for a reserved mode.
int ModeNumber(bptc::BlockBits& bits) {
  // Two bits settle modes 0 and 1; otherwise three more follow. The stored value 01110 has low
  // bits 10 and high bits 011, which gives mode 2 + 3 = 5.
  const unsigned low = bits.Read(2);
  if (low < 2) return static_cast<int>(low);
  const unsigned high = bits.Read(3);
  if (low == 2) return 2 + static_cast<int>(high);     // 00010 ... 11110
  return high < 4 ? 10 + static_cast<int>(high) : -1;  // 00011 ... 01111; 10011 and above are reserved
}

int SignExtend(int value, int bits) {
  // The top bit counts negative: for 5 bits, 0x1F becomes 15 - 16 = -1.
  const int sign = 1 << (bits - 1);
  return (value & (sign - 1)) - (value & sign);
}

// A stored end point of `bits` bits to the 16-bit range the interpolation works in.
int Unquantize(int value, int bits, bool isSigned) {
  if (!isSigned) {
    // Zero and the largest value are pinned to the ends of the range, which the rounded formula
    // would miss at the top: 1023 in 10 bits would give 65504. In between, 512 in 10 bits becomes
    // 32800.
    if (bits >= 15 || value == 0) return value;
    if (value == (1 << bits) - 1) return 0xFFFF;
    return ((value << 16) + 0x8000) >> bits;
  }
  if (bits >= 16) return value;
  const bool negative = value < 0;
  // Signed values are widened by magnitude so that both signs round alike. With 10 bits, 511 and
  // -511 reach 0x7FFF and -0x7FFF, and -512 also ends at -0x7FFF.
  int magnitude = negative ? -value : value;
  if (magnitude != 0) {
    magnitude = magnitude >= (1 << (bits - 1)) - 1 ? 0x7FFF : ((magnitude << 15) + 0x4000) >> (bits - 1);
  }
  return negative ? -magnitude : magnitude;
}

// The interpolated 16-bit value to the half float it stands for.
float Finish(int value, bool isSigned) {
  // Scaling by 31/64 takes 0xFFFF to 0x7BFF, the largest finite half float. Signed magnitudes span
  // half that range, so they are scaled by 31/32, and negative ones get the half float's sign bit.
  if (!isSigned) return HalfToFloat(static_cast<std::uint16_t>((value * 31) >> 6));
  if (value < 0) return HalfToFloat(static_cast<std::uint16_t>(0x8000 | ((-value * 31) >> 5)));
  return HalfToFloat(static_cast<std::uint16_t>((value * 31) >> 5));
}

}  // namespace

void DecodeBc6hBlock(const std::uint8_t* block, bool isSigned, std::array<float, 48>& rgb) {
  bptc::BlockBits bits(block);
  const int modeNumber = ModeNumber(bits);
  if (modeNumber < 0) {
    rgb.fill(0);
    return;
  }
  const Bc6hMode& mode = kModes[static_cast<std::size_t>(modeNumber)];
  std::array<int, 12> values{};
  int read = 0;
  for (const std::uint16_t run : kRuns[static_cast<std::size_t>(modeNumber)]) {
    // Shorter lists are padded with zeros, and a zero would decode as a one-bit run for R0.
    // Stopping at the header length keeps the padding from consuming a bit of the partition or the
    // indices.
    if (read == mode.headerBits) break;
    const int value = run >> 8, first = run >> 4 & 15, last = run & 15;
    // A run may go downwards: for Bits(B3, 5, 4) step is -1 and count 2, so the first bit read
    // becomes bit 5 and the second bit 4.
    const int step = last >= first ? 1 : -1, count = (last - first) * step + 1;
    for (int k = 0; k < count; ++k)
      values[static_cast<std::size_t>(value)] |= static_cast<int>(bits.Read(1)) << (first + k * step);
    read += count;
  }
  // Five bits keep the partition in 0 to 31; one-subset modes store none.
  const int partition = mode.subsets == 2 ? static_cast<int>(bits.Read(5)) : 0;

  // End points [end][channel]: end 0, 1 the first subset's, 2, 3 the second's.
  const int ends = mode.subsets * 2;
  std::array<std::array<int, 3>, 4> endpoints{};
  const int mask = (1 << mode.endpointBits) - 1;
  for (std::size_t e = 0; e < static_cast<std::size_t>(ends); ++e)
    for (std::size_t c = 0; c < 3; ++c) {
      int v = values[e * 3 + c];
      // Differences are taken from the first end of the first subset, also for the second subset,
      // and the sum wraps at the end point's width. With 10 bits, a base of 0 and a difference of
      // -1 give 1023. Sign extension has to wait until after this wrap.
      if (e > 0 && mode.deltas) v = (endpoints[0][c] + SignExtend(v, mode.deltaBits[c])) & mask;
      endpoints[e][c] = v;
    }
  for (auto& end : endpoints)
    for (int& v : end) {
      if (isSigned) v = SignExtend(v, mode.endpointBits);
      v = Unquantize(v, mode.endpointBits, isSigned);
    }

  // Sixteen indices less one bit for each anchor: 46 bits with two subsets, 63 with one.
  const int indexBits = mode.subsets == 2 ? 3 : 4;
  const std::uint8_t* weights = bptc::Weights(indexBits);
  for (int i = 0; i < 16; ++i) {
    const int index = static_cast<int>(bits.Read(indexBits - (bptc::IsAnchor(mode.subsets, partition, i) ? 1 : 0)));
    const auto s = static_cast<std::size_t>(bptc::SubsetOf(mode.subsets, partition, i));
    const int w = weights[index];
    for (std::size_t c = 0; c < 3; ++c) {
      // Weights run from 0 to 64, so the extreme indices return the end points exactly, and 32
      // rounds the shift. Between 0 and 32800, index 4 of the 3-bit table has weight 37 and gives
      // 18963.
      const int v = ((64 - w) * endpoints[2 * s][c] + w * endpoints[2 * s + 1][c] + 32) >> 6;
      rgb[static_cast<std::size_t>(i) * 3 + c] = Finish(v, isSigned);
    }
  }
}

}  // namespace gp
