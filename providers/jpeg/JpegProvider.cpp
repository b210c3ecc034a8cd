// JPEG thumbnails: libjpeg at the smallest DCT scale that still covers the fitted size, EXIF
// orientation applied, embedded ICC profiles and CMYK turned into sRGB. The camera's EXIF
// preview replaces the decode when it is large enough for the box.
#include <cmath>

#include "providers/core/Orientation.h"
#include "providers/jpeg/JpegBytes.h"
#include "providers/jpeg/JpegDcScans.h"
#include "providers/jpeg/JpegDecoder.h"
#include "providers/jpeg/JpegExif.h"
#include "providers/jpeg/JpegFamily.h"
#include "providers/jpeg/JpegMetadata.h"

namespace gp {
namespace {

// Previews are cut to the image's shape by cameras; one that is not (a letterboxed 160x120
// for a 16:9 photo) would come out squashed.
constexpr double kPreviewAspectTolerance = 0.02;

bool PreviewFits(const JpegDecoder& preview, const JpegDecoder& image, FittedSize target) {
  if (preview.Width() < target.width || preview.Height() < target.height) return false;
  const double previewAspect = static_cast<double>(preview.Width()) / preview.Height();
  const double imageAspect = static_cast<double>(image.Width()) / image.Height();
  return std::abs(previewAspect / imageAspect - 1.0) <= kPreviewAspectTolerance;
}

// Decodes the EXIF preview to target size; false when it is missing, too small or unreadable.
bool DecodePreview(std::span<const std::uint8_t> stream, const JpegDecoder& image, FittedSize target,
                   Orientation orientation, Picture& out) {
  if (stream.size() < 4 || stream[0] != 0xFF || stream[1] != 0xD8) return false;
  const JpegBytes bytes = JpegBytes::FromMemory(stream);
  JpegDecoder preview(bytes);
  if (!preview.ReadHeader() || !PreviewFits(preview, image, target)) return false;
  const JpegMetadata metadata = ReadJpegMetadata(bytes);
  return preview.Decode(target.width, target.height, metadata.icc, orientation, out);
}

// The DC-only copy of a progressive stream is held in memory; real ones are a small part of
// the file, so anything larger is decoded the ordinary way.
constexpr std::uint64_t kMaxDcStream = 64ull * 1024 * 1024;

bool DecodeImage(JpegDecoder& image, const JpegBytes& bytes, FittedSize target, std::span<const std::uint8_t> icc,
                 Orientation orientation, Picture& out) {
  if (image.Progressive() && ChooseDctScale(image.Width(), image.Height(), target.width, target.height) == 1) {
    const std::vector<std::uint8_t> stream = DcScansOnly(bytes, kMaxDcStream);
    const JpegBytes dcBytes = JpegBytes::FromMemory(stream);
    JpegDecoder dcOnly(dcBytes);
    if (!stream.empty() && dcOnly.ReadHeader() && dcOnly.Decode(target.width, target.height, icc, orientation, out)) {
      return true;
    }
  }
  return image.Decode(target.width, target.height, icc, orientation, out);
}

class JpegProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "JPEG"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasJpegHeader(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    if (!Recognizes(file.Head())) return Verdict::kNotMine;
    const JpegBytes bytes =
        file.InMemory() ? JpegBytes::FromMemory(file.Memory()) : JpegBytes::FromFd(file.Fd(), file.Size());
    JpegDecoder image(bytes);
    if (!image.ReadHeader()) return Verdict::Broken(image.Failure());
    const JpegMetadata metadata = ReadJpegMetadata(bytes);
    const JpegExif exif = ReadJpegExif(metadata.exif);

    // The box holds the picture as displayed; decoding happens in stored orientation.
    const bool swaps = SwapsSides(exif.orientation);
    const FittedSize shown = swaps ? FitInBox(image.Height(), image.Width(), box, false)
                                   : FitInBox(image.Width(), image.Height(), box, false);
    const FittedSize stored = swaps ? FittedSize{shown.height, shown.width} : shown;
    if (stored.width <= 0 || stored.height <= 0) return Verdict::kBroken;

    // The decoders write the picture turned for display.
    if (!DecodePreview(exif.thumbnail, image, stored, exif.orientation, out) &&
        !DecodeImage(image, bytes, stored, metadata.icc, exif.orientation, out)) {
      return Verdict::Broken(image.Failure());
    }
    if (swaps)
      out.SetSource(image.Height(), image.Width());
    else
      out.SetSource(image.Width(), image.Height());
    return Verdict::kOk;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeJpegProvider() { return std::make_unique<JpegProvider>(); }

}  // namespace gp
