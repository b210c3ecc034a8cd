/*
 * Passes the call straight to the cache and keeps no state.
 */
#include "service/CacheStores.h"

namespace gp::service {

thumbcache::StoreOutcome TakeCacheStoreOutcome() { return thumbcache::TakeStoreOutcome(); }

}  // namespace gp::service
