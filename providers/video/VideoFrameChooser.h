// Which frame stands for a video: one near a tenth of the way in, unless that one shows next to
// nothing (a fade from black, a title card in one colour); then the most detailed of a few more.
// Private to the video provider (see VideoAv.h).
#pragma once

#include "providers/video/VideoAv.h"
#include "providers/video/VideoDecoder.h"

namespace gp {

// Null when no frame of the selected stream decodes.
av::FramePtr ChooseFrame(VideoDecoder& decoder);

}  // namespace gp
