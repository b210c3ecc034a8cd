// The entry point of a provider module; GP_MODULE_FACTORY names the family's factory.
#include "providers/PluginProvider.h"
#include "providers/Registry.h"

extern "C" void GpCreateThumbnailProvider(std::unique_ptr<gp::ThumbnailProvider>& out) {
  out = gp::GP_MODULE_FACTORY();
}
