// From a decoded frame to what the shell shows: colour conversion with the frame's own matrix
// and range, deinterlacing, scaling to the fitted size, HDR tone mapping, rotation.
// Private to the video provider (see VideoAv.h).
#pragma once

#include "providers/core/ThumbnailProvider.h"
#include "providers/video/VideoAv.h"
#include "providers/video/VideoDecoder.h"

namespace gp {

// How much there is to see in a frame: the spread of brightness over a small grey copy
// (0 for a flat frame; about 20 and up for ordinary pictures). Negative when it cannot tell.
double FrameDetail(const AVFrame& frame);

// The frame as displayed, fitted into the box. Empty when the frame cannot be converted.
Picture RenderFrame(const AVFrame& frame, const FrameLook& look, Box box);

}  // namespace gp
