// The Krita and OpenRaster family as the registry sees it. The recogniser is built into the
// registry; the provider lives in the module glimmerpane-openraster.so and uses it too.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// A ZIP whose first entry is the stored file "mimetype" holding "application/x-krita" or
// "image/openraster", as both formats require.
bool LooksLikeOpenRaster(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeOpenrasterProvider();

}  // namespace gp
