// Camera raw thumbnails through libraw: the camera's embedded preview when it covers the box
// (most raws carry a full-size JPEG, decoded by our JPEG family as any embedded image is),
// turned by the raw's own orientation; otherwise libraw's half-size decode, white-balanced as
// the camera says, in sRGB. A TIFF-based file libraw refuses (a DNG it cannot read) is left to
// the TIFF family, which shows its first image.
#include <libraw/libraw.h>

#include <memory>
#include <string>

#include "providers/core/Downscaler.h"
#include "providers/core/Limits.h"
#include "providers/core/Orientation.h"
#include "providers/core/Registry.h"
#include "providers/raw/RawFamily.h"
#include "providers/raw/RawPreview.h"
#include "providers/raw/RawStream.h"

// libgomp's, which libraw links: declared weak so that a build without it still links.
extern "C" void omp_set_num_threads(int count) __attribute__((weak));

namespace gp {
namespace {

// libraw's own limit on the raw data it holds; with the half-size picture and our shrinking
// this keeps a 100 MP back well inside the worker's 1 GiB.
constexpr unsigned kMaxRawMemoryMb = 512;
constexpr std::uint64_t kMaxPixelsPerByte = 64;

// dcraw's flip (bit 4 swaps the axes, bit 2 mirrors vertically, bit 1 horizontally) as EXIF's
// orientation.
Orientation OrientationFromFlip(int flip) {
  static constexpr int kExif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return OrientationFromExif(kExif[flip & 7]);
}

struct ProcessedImageFreer {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ProcessedImageFreer>;

std::string Said(int code, const RawStream& stream) {
  if (stream.Exhausted()) return "libraw: stopped reading (the file's counts run past what it holds)";
  return std::string("libraw: ") + libraw_strerror(code);
}

class RawRender {
 public:
  RawRender(const SourceFile& file, Box box) : file_(file), box_(box), stream_(file.Fd(), file.Size()) {
    raw_->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
  }

  Verdict Render(Picture& out) {
    const int opened = raw_->open_datastream(&stream_);
    if (opened != LIBRAW_SUCCESS) {
      if (HasTiffMagic(file_.Head())) return Verdict::NotMine(Said(opened, stream_));
      return Verdict::Broken(Said(opened, stream_));
    }
    const libraw_image_sizes_t& sizes = raw_->imgdata.sizes;
    if (!WithinRasterLimits(sizes.width, sizes.height)) {
      const Verdict refused = Verdict::Broken("no image or its size out of bounds");
      return HasTiffMagic(file_.Head()) ? Verdict::NotMine(refused.Reason()) : refused;
    }
    orientation_ = OrientationFromFlip(sizes.flip);
    swaps_ = SwapsSides(orientation_);
    const int shownWidth = swaps_ ? sizes.height : sizes.width, shownHeight = swaps_ ? sizes.width : sizes.height;
    const FittedSize shown = FitInBox(shownWidth, shownHeight, box_, false);
    stored_ = swaps_ ? FittedSize{shown.height, shown.width} : shown;

    const bool hasPreview = raw_->unpack_thumb() == LIBRAW_SUCCESS;
    const bool covers = hasPreview && PreviewCovers();
    Verdict verdict = covers ? RenderPreview(out) : Verdict::kBroken;
    if (verdict != Verdict::kOk) verdict = RenderHalfSize(out);
    // A preview too small for the box is still better than nothing.
    if (verdict != Verdict::kOk && hasPreview && !covers && RenderPreview(out) == Verdict::kOk) verdict = Verdict::kOk;
    if (verdict == Verdict::kOk) out.SetSource(shownWidth, shownHeight);
    // The TIFF family may still show a TIFF-based raw's first image (a DNG's preview).
    if (verdict != Verdict::kOk && HasTiffMagic(file_.Head())) return Verdict::NotMine(verdict.Reason());
    return verdict;
  }

 private:
  const libraw_thumbnail_t& Thumbnail() const { return raw_->imgdata.thumbnail; }
  std::span<const std::uint8_t> ThumbnailBytes() const {
    return {reinterpret_cast<const std::uint8_t*>(Thumbnail().thumb), Thumbnail().tlength};
  }

  bool PreviewCovers() const {
    const libraw_thumbnail_t& thumb = Thumbnail();
    if (thumb.thumb == nullptr) return false;
    PreviewSize size{thumb.twidth, thumb.theight};
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
      const std::optional<PreviewSize> frame = JpegFrameSize(ThumbnailBytes());
      if (!frame) return false;
      size = *frame;
    } else if (thumb.tformat != LIBRAW_THUMBNAIL_BITMAP) {
      return false;
    }
    return size.width >= stored_.width && size.height >= stored_.height;
  }

  // The preview in the raw's stored orientation, fitted to the stored box, then turned.
  Verdict RenderPreview(Picture& out) const {
    const libraw_thumbnail_t& thumb = Thumbnail();
    Picture stored;
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
      ClearJpegOrientation({reinterpret_cast<std::uint8_t*>(thumb.thumb), thumb.tlength});
      const Verdict verdict =
          RenderEmbeddedImage(ThumbnailBytes(), file_.Path(), {stored_.width, stored_.height}, stored);
      if (verdict != Verdict::kOk)
        return verdict == Verdict::kNotMine ? Verdict::Broken("preview is no JPEG") : verdict;
    } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP && thumb.tcolors == 3 && thumb.twidth > 0 &&
               thumb.theight > 0 && std::uint64_t{thumb.twidth} * thumb.theight * 3 <= thumb.tlength) {
      const FittedSize fit = FitInBox(thumb.twidth, thumb.theight, {stored_.width, stored_.height}, false);
      stored = Downscale(ThumbnailBytes().data(), std::size_t{thumb.twidth} * 3, thumb.twidth, thumb.theight,
                         RowFormat::kRgb8, fit.width, fit.height);
    } else {
      return Verdict::Broken("preview in a form not read");
    }
    out = ApplyOrientation(stored, orientation_);
    return Verdict::kOk;
  }

  // libraw's half-size decode (one pixel per Bayer cell: no demosaicing), camera white balance,
  // sRGB, 8 bits; dcraw_make_mem_image turns it by the flip.
  Verdict RenderHalfSize(Picture& out) {
    // libraw's OpenMP loops would start a thread per core for a decode that takes a few hundred
    // milliseconds at most; the worker keeps to one (and to the system calls of one).
    if (omp_set_num_threads != nullptr) omp_set_num_threads(1);
    libraw_output_params_t& params = raw_->imgdata.params;
    params.half_size = 1;
    params.use_camera_wb = 1;
    params.output_color = 1;
    params.output_bps = 8;
    const libraw_image_sizes_t& sizes = raw_->imgdata.sizes;
    if (!WithinRasterLimits(sizes.raw_width, sizes.raw_height))
      return Verdict::Broken("no raw data or its size out of bounds");
    // The most compressed raws (lossy DNG) hold a few pixels a byte: a small file claiming a
    // large mosaic would only have libraw process zeros read past its end.
    if (std::uint64_t{sizes.raw_width} * sizes.raw_height > kMaxPixelsPerByte * file_.Size())
      return Verdict::Broken("raw data larger than the file can hold");
    if (const int code = raw_->unpack(); code != LIBRAW_SUCCESS) return Verdict::Broken(Said(code, stream_));
    if (const int code = raw_->dcraw_process(); code != LIBRAW_SUCCESS) return Verdict::Broken(Said(code, stream_));
    int code = LIBRAW_SUCCESS;
    const ProcessedImage image(raw_->dcraw_make_mem_image(&code));
    if (!image) return Verdict::Broken(Said(code, stream_));
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 3 && image->colors != 1) ||
        image->width == 0 || image->height == 0 ||
        std::uint64_t{image->width} * image->height * image->colors > image->data_size) {
      return Verdict::Broken("libraw gave an image in a form not read");
    }
    const FittedSize fit = FitInBox(image->width, image->height, box_, false);
    out = Downscale(image->data, std::size_t{image->width} * image->colors, image->width, image->height,
                    image->colors == 3 ? RowFormat::kRgb8 : RowFormat::kGray8, fit.width, fit.height);
    return Verdict::kOk;
  }

  const SourceFile& file_;
  Box box_;
  RawStream stream_;
  std::unique_ptr<LibRaw> raw_ = std::make_unique<LibRaw>(0);
  Orientation orientation_ = Orientation::kNormal;
  bool swaps_ = false;
  FittedSize stored_;
};

class RawProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "camera raw"; }
  bool Recognizes(std::span<const std::uint8_t> head) const override { return LooksLikeCameraRaw(head); }
  bool NeedsLongerHead(std::span<const std::uint8_t> head) const override { return RawNeedsLongerHead(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    if (!Recognizes(file.Head()) || file.InMemory()) return Verdict::kNotMine;
    RawRender render(file, box);
    return render.Render(out);
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeRawProvider() { return std::make_unique<RawProvider>(); }

}  // namespace gp
