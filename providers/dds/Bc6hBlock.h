// One BC6H block (16 bytes) to its sixteen pixels of linear light, red, green and blue in rows,
// as the half floats the format stores (signed or unsigned). Every mode and partition; the
// reserved modes give black.
#pragma once

#include <array>
#include <cstdint>

namespace gp {

void DecodeBc6hBlock(const std::uint8_t* block, bool isSigned, std::array<float, 48>& rgb);

}  // namespace gp
