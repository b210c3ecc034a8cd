// GIF thumbnails. Placeholder until the GIF provider lands: it recognises nothing.
#include "providers/Registry.h"

namespace gp {
namespace {

class GifProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "GIF"; }
  bool Recognizes(std::span<const std::uint8_t>) const override { return false; }
  Verdict Render(const SourceFile&, Box, Picture&) const override { return Verdict::kNotMine; }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeGifProvider() { return std::make_unique<GifProvider>(); }

}  // namespace gp
