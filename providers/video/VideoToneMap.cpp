/*
 * Maps PQ or HLG pixels to 8-bit BGRA. A table lookup makes each channel linear, HdrLight brings
 * the triple to units of SDR white, and SdrToneMap writes the colour bytes. The tables are shared
 * by all calls.
 */
#include "providers/video/VideoToneMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "providers/core/HdrSignal.h"
#include "providers/core/ToneMap.h"

namespace gp {
namespace {

// The mastering peak counted in units of SDR white, as HdrLight counts light.
constexpr double kSdrWhiteNits = 100.0;

// One table per transfer from 16-bit code to linear light (nits for PQ, scene light for HLG).
const std::vector<float>& LinearTable(HdrTransfer transfer) {
  static const auto build = [](HdrTransfer which) {
    std::vector<float> table(65536);
    for (std::size_t code = 0; code < table.size(); ++code) {
      const double signal = static_cast<double>(code) / 65535.0;
      table[code] = static_cast<float>(which == HdrTransfer::kPq ? PqToNits(signal) : HlgToScene(signal));
    }
    return table;
  };
  // Both tables are built on the first call, whichever transfer it asks for. C++ makes this
  // initialisation thread-safe, and later calls only read.
  static const std::vector<float> pq = build(HdrTransfer::kPq);
  static const std::vector<float> hlg = build(HdrTransfer::kHlg);
  return transfer == HdrTransfer::kPq ? pq : hlg;
}

}  // namespace

Picture ToneMapToSdr(std::span<const std::uint16_t> rgb48, int width, int height, const HdrSignal& signal) {
  Picture out;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // A bad size or a short buffer gives an empty picture; 2 by 2 pixels need 12 values.
  if (width <= 0 || height <= 0 || rgb48.size() < pixels * 3) return out;
  out.width = width;
  out.height = height;
  out.bgra.resize(pixels * 4);

  const std::vector<float>& linear = LinearTable(signal.transfer);
  // A peak below 100 nits counts as 100, so the ratio stays at least 1; 1000 nits gives 10.
  const SdrToneMap toneMap(std::max(signal.peakNits, kSdrWhiteNits) / kSdrWhiteNits);
  const HdrLight light(signal);
  for (std::size_t i = 0; i < pixels; ++i) {
    double r = linear[rgb48[3 * i]];
    double g = linear[rgb48[3 * i + 1]];
    double b = linear[rgb48[3 * i + 2]];
    light.ToSdrWhite(r, g, b);
    std::uint8_t* px = out.bgra.data() + 4 * i;
    toneMap.ToBgr(r, g, b, px);
    px[3] = 255;
  }
  return out;
}

}  // namespace gp
