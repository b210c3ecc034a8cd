// One libFuzzer target per family; GP_FUZZ_FACTORY names the family's factory.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/FuzzInput.h"
#ifdef GP_FUZZ_JPEG_SMALL_WAVES
#include "providers/jpeg/JpegDecoder.h"
#endif
#ifdef GP_FUZZ_SVG_FRAGMENT_LOOK
#include <cstdlib>
#include <string_view>

#include "providers/svg/SvgReferences.h"
#endif

// fontconfig keeps caches for the life of the process (reached through librsvg and cairo), and
// libheif's AV1 decoder loses 40 bytes of dav1d's when a frame fails to decode (kept under
// regressions/heif/): the libraries', not findings of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdav1d.so\n"; }

namespace gp {
std::unique_ptr<ThumbnailProvider> GP_FUZZ_FACTORY();
}  // namespace gp

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef GP_FUZZ_JPEG_SMALL_WAVES
  // Baseline scans of any size decoded on threads, cut into waves and shares small enough that a
  // fuzzed file meets many seams and waves.
  static const bool cut = (gp::SetParallelScanForTesting(4, 1, 2048, 256), true);
  (void)cut;
#endif
#ifdef GP_FUZZ_SVG_FRAGMENT_LOOK
  // The quick look that spares a document the tokenizer must never pass one that names a file.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (gp::NamesOnlyFragments(text)) {
    const auto urls = gp::DocumentUrls(text);
    if (urls && !urls->empty()) std::abort();
  }
#endif
  static const std::unique_ptr<gp::ThumbnailProvider> provider = gp::GP_FUZZ_FACTORY();
  gp::fuzz::RenderBytes(*provider, data, size);
  return 0;
}
