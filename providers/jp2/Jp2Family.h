// The JPEG 2000 family as the registry sees it. The recogniser is built into the registry; the
// provider lives in the module glimmerpane-jp2.so and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

enum class Jp2Kind { kNone, kContainer, kCodestream };

// The JP2 signature box (JP2 and JPX files), or a codestream's SOC then SIZ markers (J2K, J2C).
Jp2Kind Jp2KindOf(std::span<const std::uint8_t> head);
inline bool HasJp2Signature(std::span<const std::uint8_t> head) { return Jp2KindOf(head) != Jp2Kind::kNone; }

std::unique_ptr<ThumbnailProvider> MakeJp2Provider();

}  // namespace gp
