// The JPEG XL family as the registry sees it. The recogniser is built into the registry; the
// provider lives in the module glimmerpane-jxl.so and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// A naked codestream (FF 0A) or the container's signature box.
bool HasJxlSignature(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeJxlProvider();

}  // namespace gp
