// WebP thumbnails through libwebp. Opaque stills are decoded straight at the fitted size by
// libwebp's own scaler; stills with alpha are decoded whole and shrunk by the Downscaler,
// because libwebp averages colour without weighting it by alpha (halos at soft edges).
// Animations show their first frame. The incremental decoder keeps the rows of a truncated
// file.
#include <webp/decode.h>
#include <webp/demux.h>

#include <span>
#include <string>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/Limits.h"
#include "providers/webp/WebpFamily.h"

namespace gp {
namespace {

struct IncrementalDeleter {
  void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};
struct AnimationDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

struct DemuxDeleter {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// The ICCP chunk's profile, empty when there is none.
std::vector<std::uint8_t> EmbeddedProfile(std::span<const std::uint8_t> data) {
  const WebPData bytes{data.data(), data.size()};
  const std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemux(&bytes));
  if (!demuxer || (WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) == 0) return {};
  WebPChunkIterator chunk{};
  std::vector<std::uint8_t> profile;
  if (WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk)) {
    profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
  }
  WebPDemuxReleaseChunkIterator(&chunk);
  return profile;
}

// libwebp's status codes, as its own tools word them.
std::string Said(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "libwebp: out of memory";
    case VP8_STATUS_INVALID_PARAM: return "libwebp: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "libwebp: bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "libwebp: unsupported feature";
    case VP8_STATUS_SUSPENDED: return "libwebp: the file ends early";
    case VP8_STATUS_USER_ABORT: return "libwebp: aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "libwebp: not enough data";
    default: return "libwebp: error " + std::to_string(static_cast<int>(status));
  }
}

Verdict FirstFrame(std::span<const std::uint8_t> data, Box box, Picture& out) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return Verdict::kBroken;
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData bytes{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimationDeleter> decoder(WebPAnimDecoderNew(&bytes, &options));
  WebPAnimInfo info{};
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) {
    return Verdict::Broken("libwebp: not an animation it can read");
  }
  if (!WithinRasterLimits(info.canvas_width, info.canvas_height) ||
      std::uint64_t{info.canvas_width} * info.canvas_height > kMaxWholeDecodePixels)
    return Verdict::Broken("its canvas is larger than a thumbnail may decode");
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr)
    return Verdict::Broken("libwebp: its first frame cannot be decoded");
  const int w = static_cast<int>(info.canvas_width), h = static_cast<int>(info.canvas_height);
  const FittedSize fit = FitInBox(w, h, box, false);
  out = Downscale(canvas, static_cast<std::size_t>(w) * 4, w, h, RowFormat::kBgra8, fit.width, fit.height);
  out.SetSource(w, h);
  return Verdict::kOk;
}

Verdict Still(std::span<const std::uint8_t> data, const WebPBitstreamFeatures& features, Box box, Picture& out) {
  const int w = features.width, h = features.height;
  const FittedSize fit = FitInBox(w, h, box, false);
  const bool wholeFirst = features.has_alpha && (fit.width != w || fit.height != h);
  // libwebp keeps a lossless picture whole (its back references reach any earlier pixel) and
  // an alpha plane whole, whatever the scaling: 34 bytes may declare a gigabyte of them.
  const bool decodedWhole = wholeFirst || features.format == 2 || features.has_alpha;
  if (decodedWhole && static_cast<std::uint64_t>(w) * h > kMaxWholeDecodePixels)
    return Verdict::Broken("lossless or with alpha, and larger than a thumbnail may decode whole");
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Verdict::kBroken;
  // Lossy frames filter on a second thread while the first decodes: about 40 % faster.
  config.options.use_threads = 1;
  const int outWidth = wholeFirst ? w : fit.width, outHeight = wholeFirst ? h : fit.height;
  if (!wholeFirst && (outWidth != w || outHeight != h)) {
    config.options.use_scaling = 1;
    config.options.scaled_width = outWidth;
    config.options.scaled_height = outHeight;
  }
  // Our own zeroed buffer, so rows a truncated file never delivers stay transparent.
  const std::size_t stride = static_cast<std::size_t>(outWidth) * 4;
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(outHeight), 0);
  config.output.colorspace = MODE_BGRA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = pixels.size();
  std::unique_ptr<WebPIDecoder, IncrementalDeleter> decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder) return Verdict::kBroken;
  const VP8StatusCode status = WebPIUpdate(decoder.get(), data.data(), data.size());
  if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) return Verdict::Broken(Said(status));
  int rows = 0;
  if (WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr) == nullptr || rows <= 0)
    return Verdict::Broken("libwebp: no row could be decoded");
  // Rows past the last decoded one may hold a partly written row; clear them.
  std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(rows)), pixels.end(), 0);
  if (!wholeFirst) {
    out.width = outWidth;
    out.height = outHeight;
    out.bgra = std::move(pixels);
    out.SetSource(w, h);
    return Verdict::kOk;
  }
  Downscaler scaler(w, h, fit.width, fit.height, RowFormat::kBgra8);
  scaler.PushRows(pixels.data(), stride, rows);
  out = scaler.Finish();
  out.SetSource(w, h);
  return Verdict::kOk;
}

class WebpProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "WebP"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasWebpHeader(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    FileBytes bytes;
    if (!bytes.Read(file.Fd(), kMaxRasterFileBytes)) return Verdict::Broken("larger than 512 MiB, or unreadable");
    const std::span<const std::uint8_t> data = bytes.Bytes();
    WebPBitstreamFeatures features{};
    if (const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features); status != VP8_STATUS_OK)
      return Verdict::Broken(Said(status));
    if (!WithinRasterLimits(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height)))
      return Verdict::Broken("larger than the raster limits");
    Verdict verdict = features.has_animation ? FirstFrame(data, box, out) : Still(data, features, box, out);
    if (verdict == Verdict::kOk) ConvertToSrgb(EmbeddedProfile(data), false, out);
    return verdict;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeWebpProvider() { return std::make_unique<WebpProvider>(); }

}  // namespace gp
