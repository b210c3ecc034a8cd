// Run-length compressed BMP pixel data (BI_RLE8, BI_RLE4), decoded whole: its rows can only be
// found by reading every run before them, so it cannot stream bottom-up the way plain rows do.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gp {

// Decodes the runs in data into a top-down BGRA picture of width x height (4 * width bytes a
// row). Pixels that the end-of-line, delta and end-of-bitmap escapes skip, or that a truncated
// stream never reaches, stay fully transparent, as other readers show them. bits is 4 or 8;
// palette holds 2^bits BGRA entries. Returns false when the runs set no pixel at all.
bool DecodeBmpRle(std::span<const std::uint8_t> data, int width, int height, int bits, bool topDown,
                  const std::vector<std::array<std::uint8_t, 4>>& palette, std::vector<std::uint8_t>& bgra);

}  // namespace gp
