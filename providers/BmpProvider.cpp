// BMP thumbnails. Placeholder until the BMP provider lands: it recognises nothing.
#include "providers/Registry.h"

namespace gp {
namespace {

class BmpProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "BMP"; }
  bool Recognizes(std::span<const std::uint8_t>) const override { return false; }
  Verdict Render(const SourceFile&, Box, Picture&) const override { return Verdict::kNotMine; }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeBmpProvider() { return std::make_unique<BmpProvider>(); }

}  // namespace gp
