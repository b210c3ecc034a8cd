// The Photoshop family (PSD and its large form PSB) as the registry sees it: built in.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// "8BPS" and version 1 (PSD) or 2 (PSB).
bool HasPsdHeader(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakePsdProvider();

}  // namespace gp
