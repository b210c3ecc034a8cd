// One libFuzzer target per family; GP_FUZZ_FACTORY names the family's factory.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/FuzzInput.h"

// fontconfig keeps caches for the life of the process (reached through librsvg and cairo): the
// library's, not a finding.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace gp {
std::unique_ptr<ThumbnailProvider> GP_FUZZ_FACTORY();
}  // namespace gp

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::unique_ptr<gp::ThumbnailProvider> provider = gp::GP_FUZZ_FACTORY();
  gp::fuzz::RenderBytes(*provider, data, size);
  return 0;
}
