// The JPEG family as the registry sees it. The recogniser is built into the registry; the
// provider lives in the module glimmerpane-jpeg.so and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// SOI followed by a marker's 0xFF.
bool HasJpegHeader(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeJpegProvider();

}  // namespace gp
