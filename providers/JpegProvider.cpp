// JPEG thumbnails. Placeholder until the JPEG provider lands: it recognises nothing.
#include "providers/Registry.h"

namespace gp {
namespace {

class JpegProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "JPEG"; }
  bool Recognizes(std::span<const std::uint8_t>) const override { return false; }
  Verdict Render(const SourceFile&, Box, Picture&) const override { return Verdict::kNotMine; }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeJpegProvider() { return std::make_unique<JpegProvider>(); }

}  // namespace gp
