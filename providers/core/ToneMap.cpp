/*
 * Turns linear light into sRGB bytes with a filmic curve. The constructor evaluates the curve once
 * at the peak, and ToBgr divides by that value so that the peak lands on white. ToBgr applies the
 * curve to the brightest channel, multiplies the three channels by the one resulting factor and
 * looks up the bytes in a table built on first use.
 */
#include "providers/core/ToneMap.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace gp {
namespace {

double Hable(double x) {
  constexpr double a = 0.15, b = 0.50, c = 0.10, d = 0.20, e = 0.02, f = 0.30;
  return (x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f) - e / f;
}

std::uint8_t EncodeSrgb(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(encoded * 255.0));
}

const std::array<std::uint8_t, 4096>& SrgbTable() {
  static const std::array<std::uint8_t, 4096> table = [] {
    std::array<std::uint8_t, 4096> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = EncodeSrgb(static_cast<double>(i) / 4095.0);
    return values;
  }();
  return table;
}

}  // namespace

SdrToneMap::SdrToneMap(double peak) : hablePeak_(Hable(std::isfinite(peak) ? std::max(peak, 1.0) : 1.0)) {}

void SdrToneMap::ToBgr(double r, double g, double b, std::uint8_t* bgr) const {
  // NaN and negative light are no light.
  const auto light = [](double v) { return std::isfinite(v) ? std::max(v, 0.0) : (v > 0 ? 1e9 : 0.0); };
  r = light(r);
  g = light(g);
  b = light(b);
  // The floor of 1e-6 keeps the division below defined for a black pixel.
  const double brightest = std::max({r, g, b, 1e-6});
  const double scale = Hable(brightest) / hablePeak_ / brightest;
  const std::array<std::uint8_t, 4096>& srgb = SrgbTable();
  const auto encode = [&](double value) {
    return srgb[static_cast<std::size_t>(std::clamp(value * scale, 0.0, 1.0) * 4095.0 + 0.5)];
  };
  bgr[0] = encode(b);
  bgr[1] = encode(g);
  bgr[2] = encode(r);
}

}  // namespace gp
