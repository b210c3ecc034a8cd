// The video family as the registry sees it. The recogniser is built into the registry; the
// provider lives in the module glimmerpane-video.so and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// The containers the video provider reads (and audio files that may carry cover art), by their
// first bytes. FFmpeg's own probing accepts almost anything, so this is the gate.
bool LooksLikeVideoContainer(std::span<const std::uint8_t> head);

// A raw elementary stream's first start code (H.264 or HEVC in Annex B form, MPEG-4 Part 2,
// VC-1), whatever the file is called. Only a gate: such a stream has no header of its own, so
// the provider asks FFmpeg's probe (in the worker) before it takes the file.
bool MayBeElementaryVideo(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeVideoProvider();

}  // namespace gp
