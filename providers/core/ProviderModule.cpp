// The entry point of a provider module; GP_MODULE_FACTORY names the family's factory.
#include "providers/core/PluginProvider.h"

namespace gp {
std::unique_ptr<ThumbnailProvider> GP_MODULE_FACTORY();
}  // namespace gp

extern "C" void GpCreateThumbnailProvider(std::unique_ptr<gp::ThumbnailProvider>& out) {
  out = gp::GP_MODULE_FACTORY();
}
