// One BC7 block (16 bytes) to its sixteen RGBA pixels, in rows. Every mode, partition and
// rotation; the reserved mode (no mode bit set in the first byte) gives clear black.
#pragma once

#include <array>
#include <cstdint>

namespace gp {

void DecodeBc7Block(const std::uint8_t* block, std::array<std::uint8_t, 64>& rgba);

}  // namespace gp
