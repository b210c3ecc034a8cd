// The BMP family as the registry sees it: a provider built into the registry, whose own
// Recognizes looks at the magic bytes.
#pragma once

#include <memory>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

std::unique_ptr<ThumbnailProvider> MakeBmpProvider();

}  // namespace gp
