#include "providers/core/HdrSignal.h"

#include <algorithm>
#include <cmath>

namespace gp {
namespace {

// Linear light is counted in units of 100 nits, the level SDR white is shown at.
constexpr double kSdrWhiteNits = 100.0;

}  // namespace

double PqToNits(double signal) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / m2);
  return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

double HlgToScene(double signal) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  signal = std::clamp(signal, 0.0, 1.0);
  return signal <= 0.5 ? signal * signal / 3.0 : (std::exp((signal - c) / a) + b) / 12.0;
}

// HLG is scene-referred: its display rendering (the OOTF) raises contrast with a system gamma
// that depends on the display's peak (1.2 at 1000 nits).
HdrLight::HdrLight(const HdrSignal& signal)
    : signal_(signal), hlgGamma_(1.2 + 0.42 * std::log10(std::max(signal.peakNits, 100.0) / 1000.0)) {}

void HdrLight::ToSdrWhite(double& r, double& g, double& b) const {
  if (signal_.transfer == HdrTransfer::kHlg) {
    const double sceneLuma = 0.2627 * r + 0.6780 * g + 0.0593 * b;
    const double gain = signal_.peakNits * std::pow(std::max(sceneLuma, 1e-6), hlgGamma_ - 1.0);
    r *= gain;
    g *= gain;
    b *= gain;
  }
  r /= kSdrWhiteNits;
  g /= kSdrWhiteNits;
  b /= kSdrWhiteNits;
  if (signal_.bt2020Primaries) {  // to BT.709/sRGB primaries, in linear light
    const double r709 = 1.6605 * r - 0.5876 * g - 0.0728 * b;
    const double g709 = -0.1246 * r + 1.1329 * g - 0.0083 * b;
    const double b709 = -0.0182 * r - 0.1006 * g + 1.1187 * b;
    r = std::max(r709, 0.0);
    g = std::max(g709, 0.0);
    b = std::max(b709, 0.0);
  }
}

}  // namespace gp
