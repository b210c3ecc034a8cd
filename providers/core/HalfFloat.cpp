/*
 * Rebuilds a half float's value from its sign, exponent and mantissa bits.
 */
#include "providers/core/HalfFloat.h"

#include <cmath>

namespace gp {

float HalfToFloat(std::uint16_t half) {
  const int exponent = half >> 10 & 31, mantissa = half & 1023;
  float magnitude = 0;
  // Subnormals lack the implied 1024 that normal values add; 0x3C00 gives 1024 * 2^-10 = 1.
  if (exponent == 0)
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31)
    magnitude = mantissa ? NAN : INFINITY;
  else
    magnitude = std::ldexp(static_cast<float>(mantissa | 1024), exponent - 25);
  return half & 0x8000 ? -magnitude : magnitude;
}

}  // namespace gp
