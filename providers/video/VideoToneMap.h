// Turns a small HDR picture (PQ or HLG signal, as 16-bit RGB) into SDR sRGB. It runs after
// the frame has been scaled to thumbnail size, so a per-pixel float path costs little.
#pragma once

#include <cstdint>
#include <span>

#include "providers/core/HdrSignal.h"
#include "providers/core/ThumbnailProvider.h"

namespace gp {

// rgb48 holds width * height pixels of full-range 16-bit red, green, blue, no padding; the
// signal is PQ or HLG.
// Returns an opaque straight-alpha BGRA picture.
Picture ToneMapToSdr(std::span<const std::uint16_t> rgb48, int width, int height, const HdrSignal& signal);

}  // namespace gp
