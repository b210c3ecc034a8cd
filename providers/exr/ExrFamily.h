// The OpenEXR family as the registry sees it. The recogniser is built into the registry; the
// provider lives in the module glimmerpane-exr.so and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// OpenEXR's magic number (76 2F 31 01) and a version 2 header.
bool HasExrMagic(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeExrProvider();

}  // namespace gp
