// The one owner of a libspng context, decoder or encoder: the PNG provider's, the PNG writer's
// and the tests'.
#pragma once

#include <spng.h>

#include <memory>

namespace gp {

struct SpngContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngContextFree>;

}  // namespace gp
