// HEIF thumbnails. Placeholder until the HEIF provider lands: it recognises nothing.
#include "providers/Registry.h"

namespace gp {
namespace {

class HeifProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "HEIF"; }
  bool Recognizes(std::span<const std::uint8_t>) const override { return false; }
  Verdict Render(const SourceFile&, Box, Picture&) const override { return Verdict::kNotMine; }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeHeifProvider() { return std::make_unique<HeifProvider>(); }

}  // namespace gp
