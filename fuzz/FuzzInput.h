// Hands one input from a fuzzer (or a replayed file) to a provider the way the registry does:
// as an opened regular file with its head read, and a box.
#pragma once

#include <cstddef>
#include <cstdint>

#include "providers/core/ThumbnailProvider.h"

namespace gp::fuzz {

// Runs provider over the bytes; every verdict is fine, only a crash, a leak, undefined
// behaviour or a hang is a finding.
void RenderBytes(const ThumbnailProvider& provider, const std::uint8_t* data, std::size_t size);

}  // namespace gp::fuzz
