// The Radiance HDR family (RGBE and XYZE pictures, .hdr and .pic), built into the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// The "#?RADIANCE" or "#?RGBE" line Radiance's programs and others begin their pictures with.
bool HasRadianceSignature(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeRadianceProvider();

}  // namespace gp
