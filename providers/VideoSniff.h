// Recognises the containers the video provider reads (and audio files that may carry cover
// art) by their first bytes. FFmpeg's own probing accepts almost anything, so this is the gate.
#pragma once

#include <cstdint>
#include <span>

namespace gp {

bool LooksLikeVideoContainer(std::span<const std::uint8_t> head);

}  // namespace gp
