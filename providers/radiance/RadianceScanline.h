// One scanline of RGBE (or XYZE) pixels: flat, the old run-length form (a 1 1 1 n pixel repeats
// the previous one), or the adaptive run-length form where each component is coded apart.
#pragma once

#include <cstdint>
#include <vector>

#include "providers/core/FileInput.h"

namespace gp {

// Fills rgbe (4 * length bytes); false when the file ends early or the runs are malformed.
bool ReadRadianceScanline(FdReader& reader, int length, std::vector<std::uint8_t>& rgbe);

// An RGBE pixel as linear floats: mantissas scaled by two to the shared exponent.
void RgbeToFloat(const std::uint8_t* rgbe, float* rgb);

}  // namespace gp
