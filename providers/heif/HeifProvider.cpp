// HEIF and AVIF thumbnails through libheif, when the build has it. libheif applies the
// file's rotation, mirroring and crop itself; the primary image is decoded whole (the codecs
// offer no scaled decode) within a pixel bound, then shrunk by the Downscaler.
#include <algorithm>
#include <string>
#include <vector>

#include "providers/heif/HeifFamily.h"

#if defined(GP_HAVE_HEIF)
#include <libheif/heif.h>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/Limits.h"
#include "providers/heif/HeifGrid.h"
#endif

namespace gp {
namespace {

#if defined(GP_HAVE_HEIF)
// These deleters let unique_ptr give libheif's C objects back on every return path of Decode,
// failed ones included.
struct ContextDeleter {
  void operator()(heif_context* ctx) const { heif_context_free(ctx); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// Sets libheif up once per process, on the first call, and keeps the answer; the static's
// initialisation is thread-safe. One of the two codecs is enough here: a file that needs the
// absent one fails later, in heif_decode_image.
bool HaveAnyDecoder() {
  static const bool have = [] {
    heif_init(nullptr);
    return heif_have_decoder_for_format(heif_compression_HEVC) || heif_have_decoder_for_format(heif_compression_AV1);
  }();
  return have;
}

struct NclxDeleter {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

// The image's ICC profile, or one made from its nclx primaries and transfer curve; empty for sRGB.
std::vector<std::uint8_t> ColourProfile(const heif_image_handle* handle) {
  // An embedded ICC profile wins over nclx. If it is empty or cannot be read the result is empty,
  // with no fall back to nclx.
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    std::vector<std::uint8_t> profile(heif_image_handle_get_raw_color_profile_size(handle));
    if (profile.empty() || heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok) {
      return {};
    }
    return profile;
  }
  heif_color_profile_nclx* raw = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok) return {};
  // libheif allocates this structure for the caller, so it gets an owner before its fields are
  // read.
  const std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(raw);
  return ProfileForCicp(nclx->color_primaries, nclx->transfer_characteristics);
}

Verdict Libheif(const heif_error& error) {
  return Verdict::Broken(std::string("libheif: ") + (error.message != nullptr ? error.message : "error"));
}

// Sizes are checked twice before the costly decode: GridsWithinLimits looks at the raw bytes, then
// the primary image's declared size is held to the same pixel bound. Failures reported by libheif
// carry its message; those found here return plain kBroken.
Verdict Decode(const SourceFile& file, Box box, Picture& out) {
  if (!HaveAnyDecoder()) return Verdict::Broken("libheif has no HEVC or AV1 decoder");
  // Declared before ctx so that it is destroyed after it: the context reads these bytes in place,
  // without a copy.
  std::vector<std::uint8_t> data;
  if (!ReadWholeFile(file.Fd(), kMaxRasterFileBytes, data) || !GridsWithinLimits(data)) return Verdict::kBroken;
  std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
  if (!ctx) return Verdict::kBroken;
  // Set before the read, so that the limit already holds while libheif parses the file.
  heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(kMaxRasterSide));
  if (const heif_error read = heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr);
      read.code != heif_error_Ok)
    return Libheif(read);
  heif_image_handle* rawHandle = nullptr;
  if (const heif_error primary = heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
      primary.code != heif_error_Ok)
    return Libheif(primary);
  const std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
  // Clamped first, since a negative int cast to unsigned would become a huge number. The product
  // below is taken only once both sides pass WithinRasterLimits.
  const auto declaredW = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(handle.get())));
  const auto declaredH = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(handle.get())));
  if (!WithinRasterLimits(declaredW, declaredH) || declaredW * declaredH > kMaxWholeDecodePixels)
    return Verdict::kBroken;

  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  heif_image* rawImage = nullptr;
  if (const heif_error decoded =
          heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
      decoded.code != heif_error_Ok)
    return Libheif(decoded);
  const std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
  // The size is asked again of the decoded image: the pixel buffer has these dimensions, whatever
  // the handle declared.
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // stride counts bytes and may include padding: a row of 1001 pixels needs 4004 bytes, and a
  // smaller stride could not hold it.
  if (pixels == nullptr || w <= 0 || h <= 0 || stride < w * 4) return Verdict::kBroken;
  const FittedSize fit = FitInBox(w, h, box, false);
  out = Downscale(pixels, static_cast<std::size_t>(stride), w, h, RowFormat::kRgba8, fit.width, fit.height);
  out.SetSource(w, h);
  // Colour is converted after the shrinking, so the transform runs over the thumbnail's pixels and
  // not the whole source.
  ConvertToSrgb(ColourProfile(handle.get()), false, out);
  return Verdict::kOk;
}
#endif

class HeifProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "HEIF"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasHeifBrand(head); }

  // The attributes serve builds without libheif, where the body uses none of the parameters.
  Verdict Render([[maybe_unused]] const SourceFile& file, [[maybe_unused]] Box box,
                 [[maybe_unused]] Picture& out) const override {
#if defined(GP_HAVE_HEIF)
    return Decode(file, box, out);
#else
    // Without libheif another provider (FFmpeg) may still read the file.
    return Verdict::kNotMine;
#endif
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeHeifProvider() { return std::make_unique<HeifProvider>(); }

}  // namespace gp
