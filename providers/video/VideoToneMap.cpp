#include "providers/video/VideoToneMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "providers/core/ToneMap.h"

namespace gp {
namespace {

// Linear light is counted in units of 100 nits, the level SDR white is shown at.
constexpr double kSdrWhiteNits = 100.0;

double PqToNits(double signal) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / m2);
  return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

// HLG's inverse OETF: scene light 0-1.
double HlgToScene(double signal) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  signal = std::clamp(signal, 0.0, 1.0);
  return signal <= 0.5 ? signal * signal / 3.0 : (std::exp((signal - c) / a) + b) / 12.0;
}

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
  static const std::vector<float> pq = build(HdrTransfer::kPq);
  static const std::vector<float> hlg = build(HdrTransfer::kHlg);
  return transfer == HdrTransfer::kPq ? pq : hlg;
}

}  // namespace

Picture ToneMapToSdr(std::span<const std::uint16_t> rgb48, int width, int height, const HdrSignal& signal) {
  Picture out;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (width <= 0 || height <= 0 || rgb48.size() < pixels * 3) return out;
  out.width = width;
  out.height = height;
  out.bgra.resize(pixels * 4);

  const std::vector<float>& linear = LinearTable(signal.transfer);
  const SdrToneMap toneMap(std::max(signal.peakNits, kSdrWhiteNits) / kSdrWhiteNits);
  // HLG is scene-referred: its display rendering (the OOTF) raises contrast with a system gamma
  // that depends on the display's peak (1.2 at 1000 nits).
  const double hlgGamma = 1.2 + 0.42 * std::log10(std::max(signal.peakNits, 100.0) / 1000.0);

  for (std::size_t i = 0; i < pixels; ++i) {
    double r = linear[rgb48[3 * i]];
    double g = linear[rgb48[3 * i + 1]];
    double b = linear[rgb48[3 * i + 2]];
    if (signal.transfer == HdrTransfer::kHlg) {
      const double sceneLuma = 0.2627 * r + 0.6780 * g + 0.0593 * b;
      const double gain = signal.peakNits * std::pow(std::max(sceneLuma, 1e-6), hlgGamma - 1.0);
      r *= gain;
      g *= gain;
      b *= gain;
    }
    r /= kSdrWhiteNits;
    g /= kSdrWhiteNits;
    b /= kSdrWhiteNits;
    if (signal.bt2020Primaries) {  // to BT.709/sRGB primaries, in linear light
      const double r709 = 1.6605 * r - 0.5876 * g - 0.0728 * b;
      const double g709 = -0.1246 * r + 1.1329 * g - 0.0083 * b;
      const double b709 = -0.0182 * r - 0.1006 * g + 1.1187 * b;
      r = std::max(r709, 0.0);
      g = std::max(g709, 0.0);
      b = std::max(b709, 0.0);
    }
    std::uint8_t* px = out.bgra.data() + 4 * i;
    toneMap.ToBgr(r, g, b, px);
    px[3] = 255;
  }
  return out;
}

}  // namespace gp
