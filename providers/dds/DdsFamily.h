// The DDS family as the registry sees it: a provider built into the registry (a small reader of
// our own, no library), whose own Recognizes looks at the file's head.
#pragma once

#include <memory>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

std::unique_ptr<ThumbnailProvider> MakeDdsProvider();

}  // namespace gp
