// IEEE half floats (BC6H's light, JPEG XL's HDR samples) as floats.
#pragma once

#include <cstdint>

namespace gp {

// Infinities and NaN pass through as such.
float HalfToFloat(std::uint16_t half);

}  // namespace gp
