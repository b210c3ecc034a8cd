// The video provider built against Debian's FFmpeg, for the files whose picture codec our lean
// build of FFmpeg leaves out (third_party/ffmpeg). It lives in a module of its own, loaded only
// when such a file comes: Debian's FFmpeg maps well over a hundred libraries.
#pragma once

#include <string>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// The fallback module's provider, loaded on the first call and kept for the life of the process;
// null, with the loader's reason in failure, where the module cannot be loaded.
const ThumbnailProvider* DebianFfmpegProvider(std::string& failure);

}  // namespace gp
