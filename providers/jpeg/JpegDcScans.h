// At 1/8 scale libjpeg turns each 8x8 block into one pixel from its DC coefficient alone, so
// the AC scans of a progressive JPEG (most of its data) are decoded only to be thrown away.
// Dropping them before libjpeg sees them gives the same picture several times faster.
#pragma once

#include <cstdint>
#include <vector>

#include "providers/jpeg/JpegBytes.h"

namespace gp {

// The stream with every scan that starts past the DC coefficient left out, but for the first
// AC scans of subsampled (chroma) components; everything else (tables, markers, DC first and
// refinement scans) kept in order. A stream whose walk breaks
// off ends where it broke, as the original would for libjpeg. Empty when the kept data would
// pass maxSize bytes (it is held in memory).
std::vector<std::uint8_t> DcScansOnly(const JpegBytes& bytes, std::uint64_t maxSize);

}  // namespace gp
