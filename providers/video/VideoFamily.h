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

std::unique_ptr<ThumbnailProvider> MakeVideoProvider();

}  // namespace gp
