// What the thumbnail cache did with the entry of the last request this thread made through the
// service (the shell's request path), for callers that must know whether it is in place: the
// cache filler and the desktop's thumbnail service. Defined beside the service, so that every
// caller reads the state of the one cache the shell's library writes with.
#pragma once

#include "service/cache/ThumbnailCache.h"

namespace gp::service {

// Returns the outcome and forgets it; {false, 0} when the last request stored nothing.
thumbcache::StoreOutcome TakeCacheStoreOutcome();

}  // namespace gp::service
