// The GIF family as the registry sees it. The recogniser is built into the registry; the
// provider lives in the module glimmerpane-gif.so and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// "GIF87a" or "GIF89a" (and their near misses that other readers show).
bool HasGifHeader(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeGifProvider();

}  // namespace gp
