/*
 * Decodes a 16-byte block by reading its fields in stored order through one bit reader, with
 * widths taken from the mode's row in kModes. End points are widened to 8 bits first; then each
 * pixel picks its subset's pair, interpolates colour and alpha by its indices and undoes the
 * channel rotation.
 */
#include "providers/dds/Bc7Block.h"

#include <algorithm>

#include "providers/dds/BptcTables.h"

namespace gp {
namespace {

struct Bc7Mode {
  int subsets, partitionBits, rotationBits, selectorBits, colourBits, alphaBits;
  bool endpointPBits, sharedPBits;
  int indexBits, secondIndexBits;
};

// Each row's fields add up to 128 bits. The first has 1 mode bit, 4 for the partition, 72 for
// colour, 6 parity bits and 45 for indices, the three anchors saving one each.
constexpr std::array<Bc7Mode, 8> kModes = {{
    {3, 4, 0, 0, 4, 0, true, false, 3, 0},
    {2, 6, 0, 0, 6, 0, false, true, 3, 0},
    {3, 6, 0, 0, 5, 0, false, false, 2, 0},
    {2, 6, 0, 0, 7, 0, true, false, 2, 0},
    {1, 0, 2, 1, 5, 6, false, false, 2, 3},
    {1, 0, 2, 0, 7, 8, false, false, 2, 2},
    {1, 0, 0, 0, 7, 7, true, false, 4, 0},
    {2, 6, 0, 0, 5, 5, true, false, 2, 0},
}};

// A stored value of `bits` bits widened to 8 by repeating its top bits.
int Widen(unsigned value, int bits) {
  // One repeat fills the gap only while bits is at least 4. The 5-bit value 22 becomes 176 | 5 =
  // 181.
  const unsigned shifted = value << (8 - bits);
  return static_cast<int>(shifted | shifted >> bits);
}

int Interpolate(int e0, int e1, int weight) { return ((64 - weight) * e0 + weight * e1 + 32) >> 6; }

}  // namespace

void DecodeBc7Block(const std::uint8_t* block, std::array<std::uint8_t, 64>& rgba) {
  // The mode is the number of zero bits below the lowest set bit: a first byte of 0x10 means mode
  // 4.
  int modeNumber = 0;
  while (modeNumber < 8 && !(block[0] >> modeNumber & 1)) ++modeNumber;
  if (modeNumber == 8) {
    rgba.fill(0);
    return;
  }
  const Bc7Mode& mode = kModes[static_cast<std::size_t>(modeNumber)];
  bptc::BlockBits bits(block);
  bits.Read(modeNumber + 1);
  // A width of 0 reads as 0 and does not advance, so one sequence of reads serves all modes.
  const int partition = static_cast<int>(bits.Read(mode.partitionBits));
  const unsigned rotation = bits.Read(mode.rotationBits);
  const unsigned selector = bits.Read(mode.selectorBits);

  // Endpoints: [subset * 2 + end][channel], stored channel by channel.
  std::array<std::array<unsigned, 4>, 6> stored{};
  const int ends = mode.subsets * 2;
  for (int c = 0; c < 3; ++c)
    for (int e = 0; e < ends; ++e)
      stored[static_cast<std::size_t>(e)][static_cast<std::size_t>(c)] = bits.Read(mode.colourBits);
  for (int e = 0; e < ends; ++e) stored[static_cast<std::size_t>(e)][3] = bits.Read(mode.alphaBits);
  std::array<unsigned, 6> pBits{};
  if (mode.endpointPBits)
    for (int e = 0; e < ends; ++e) pBits[static_cast<std::size_t>(e)] = bits.Read(1);
  if (mode.sharedPBits)
    for (std::size_t s = 0; s < static_cast<std::size_t>(mode.subsets); ++s)
      pBits[2 * s] = pBits[2 * s + 1] = bits.Read(1);
  const bool hasPBit = mode.endpointPBits || mode.sharedPBits;

  std::array<std::array<int, 4>, 6> endpoints{};
  for (std::size_t e = 0; e < static_cast<std::size_t>(ends); ++e)
    for (std::size_t c = 0; c < 4; ++c) {
      const int width = c < 3 ? mode.colourBits : mode.alphaBits;
      // Modes without alpha are opaque. This comes before the parity bit is attached, which would
      // otherwise pass for a 1-bit alpha.
      if (width == 0) {
        endpoints[e][c] = 255;
        continue;
      }
      const unsigned value = hasPBit ? stored[e][c] << 1 | pBits[e] : stored[e][c];
      endpoints[e][c] = Widen(value, width + (hasPBit ? 1 : 0));
    }

  std::array<unsigned, 16> primary{}, secondary{};
  for (int i = 0; i < 16; ++i)
    primary[static_cast<std::size_t>(i)] =
        bits.Read(mode.indexBits - (bptc::IsAnchor(mode.subsets, partition, i) ? 1 : 0));
  // Modes with second indices have a single subset, so only pixel 0 is an anchor.
  if (mode.secondIndexBits)
    for (int i = 0; i < 16; ++i)
      secondary[static_cast<std::size_t>(i)] = bits.Read(mode.secondIndexBits - (i == 0 ? 1 : 0));

  for (int i = 0; i < 16; ++i) {
    const auto p = static_cast<std::size_t>(i);
    const auto s = static_cast<std::size_t>(bptc::SubsetOf(mode.subsets, partition, i));
    const std::array<int, 4>& e0 = endpoints[2 * s];
    const std::array<int, 4>& e1 = endpoints[2 * s + 1];
    // Mode 4's selector bit gives the colour the second (3-bit) indices and the alpha the first.
    int colourBits = mode.indexBits, alphaBits = mode.indexBits;
    unsigned colourIndex = primary[p], alphaIndex = primary[p];
    if (mode.secondIndexBits) {
      alphaBits = mode.secondIndexBits, alphaIndex = secondary[p];
      if (selector) std::swap(colourBits, alphaBits), std::swap(colourIndex, alphaIndex);
    }
    std::array<int, 4> px{};
    for (std::size_t c = 0; c < 3; ++c) px[c] = Interpolate(e0[c], e1[c], bptc::Weights(colourBits)[colourIndex]);
    px[3] = Interpolate(e0[3], e1[3], bptc::Weights(alphaBits)[alphaIndex]);
    // Rotation 1, 2 or 3 exchanges alpha with red, green or blue, after interpolation because the
    // end points and indices belong to the channels as stored.
    if (rotation) std::swap(px[3], px[rotation - 1]);
    for (std::size_t c = 0; c < 4; ++c) rgba[p * 4 + c] = static_cast<std::uint8_t>(px[c]);
  }
}

}  // namespace gp
