// PNG thumbnails. Placeholder until the PNG provider lands: it recognises nothing.
#include "providers/Registry.h"

namespace gp {
namespace {

class PngProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "PNG"; }
  bool Recognizes(std::span<const std::uint8_t>) const override { return false; }
  Verdict Render(const SourceFile&, Box, Picture&) const override { return Verdict::kNotMine; }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakePngProvider() { return std::make_unique<PngProvider>(); }

}  // namespace gp
