// video thumbnails. Placeholder until the video provider lands: it recognises nothing.
#include "providers/Registry.h"

namespace gp {
namespace {

class VideoProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "video"; }
  bool Recognizes(std::span<const std::uint8_t>) const override { return false; }
  Verdict Render(const SourceFile&, Box, Picture&) const override { return Verdict::kNotMine; }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeVideoProvider() { return std::make_unique<VideoProvider>(); }

}  // namespace gp
