// The WebP family as the registry sees it. The recogniser is built into the registry; the
// provider lives in the module glimmerpane-webp.so and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// A RIFF container of form WEBP.
bool HasWebpHeader(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeWebpProvider();

}  // namespace gp
