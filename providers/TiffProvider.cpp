// TIFF thumbnails. Placeholder until the TIFF provider lands: it recognises nothing.
#include "providers/Registry.h"

namespace gp {
namespace {

class TiffProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "TIFF"; }
  bool Recognizes(std::span<const std::uint8_t>) const override { return false; }
  Verdict Render(const SourceFile&, Box, Picture&) const override { return Verdict::kNotMine; }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeTiffProvider() { return std::make_unique<TiffProvider>(); }

}  // namespace gp
