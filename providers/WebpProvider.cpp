// WebP thumbnails. Placeholder until the WebP provider lands: it recognises nothing.
#include "providers/Registry.h"

namespace gp {
namespace {

class WebpProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "WebP"; }
  bool Recognizes(std::span<const std::uint8_t>) const override { return false; }
  Verdict Render(const SourceFile&, Box, Picture&) const override { return Verdict::kNotMine; }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeWebpProvider() { return std::make_unique<WebpProvider>(); }

}  // namespace gp
