// Raw elementary video streams (H.264 or HEVC in Annex B form, MPEG-4 Part 2, VC-1, MPEG-1/2
// video): files without a container, whose first start code the registry's gate
// (MayBeElementaryVideo) has seen. FFmpeg's probe decides whether they are what they seem.
#pragma once

#include "providers/core/ThumbnailProvider.h"
#include "providers/video/VideoAv.h"

namespace gp {

// The demuxer of the elementary stream the file starts with, as FFmpeg's probe over its first
// 256 KiB names it with more than a guess's score; null for anything else.
const AVInputFormat* ProbeElementaryStream(const SourceFile& file);

}  // namespace gp
