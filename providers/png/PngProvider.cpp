// PNG thumbnails: the file's chunks, reordered where a writer misplaced its colour key
// (PngChunkOrder.h), decoded through libspng (providers/core/PngDecode.h).
#include "providers/core/PngDecode.h"
#include "providers/png/PngChunkOrder.h"
#include "providers/png/PngFamily.h"

namespace gp {
namespace {

class PngProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "PNG"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasPngSignature(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    PngChunkStream reader(file.Fd(), file.Size());
    return DecodePngStream([&reader](void* dest, std::size_t length) { return reader.Read(dest, length); }, box, out);
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakePngProvider() { return std::make_unique<PngProvider>(); }

}  // namespace gp
