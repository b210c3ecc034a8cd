// SVG thumbnails. Placeholder until the SVG provider lands: it recognises nothing.
#include "providers/Registry.h"

namespace gp {
namespace {

class SvgProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "SVG"; }
  bool Recognizes(std::span<const std::uint8_t>) const override { return false; }
  Verdict Render(const SourceFile&, Box, Picture&) const override { return Verdict::kNotMine; }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeSvgProvider() { return std::make_unique<SvgProvider>(); }

}  // namespace gp
