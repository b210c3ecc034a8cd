/*
 * Measures how much a decoded frame shows, or turns it into a finished thumbnail. Both paths first
 * wrap the frame in a view of its planes, which borrows the pixels, so the frame must stay alive
 * until scaling ends, and then build a swscale context set up with the frame's matrix and range.
 * Rendering scales in the stored orientation, tone maps if the transfer curve is PQ or HLG, and
 * rotates last. Nothing is kept between calls.
 */
#include "providers/video/VideoConvert.h"

#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "providers/video/VideoDisplay.h"
#include "providers/video/VideoToneMap.h"

namespace gp {
namespace {

// The grey copy is square whatever the frame's shape: the stretching hardly matters to a spread
// over 4096 samples.
constexpr int kDetailSide = 64;
constexpr double kDefaultHdrPeakNits = 1000;

// The frame's planes as swscale reads them. For an interlaced frame only its first field is
// read (every other row, at half height): a thumbnail loses nothing by it and shows no combing
// where things move between fields.
struct SourceView {
  const std::uint8_t* data[4] = {};
  int linesize[4] = {};
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
};

SourceView ViewOf(const AVFrame& frame) {
  SourceView view;
  view.width = frame.width;
  view.height = frame.height;
  view.format = static_cast<AVPixelFormat>(frame.format);
  for (int plane = 0; plane < 4; ++plane) {
    view.data[plane] = frame.data[plane];
    view.linesize[plane] = frame.linesize[plane];
  }
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(view.format);
  if (descriptor == nullptr) {
    // Both callers test for this format before they build a scaler.
    view.format = AV_PIX_FMT_NONE;
    return view;
  }
  // A paletted frame keeps its colour table, not rows, in plane 1, so it is read whole.
  const bool palette = (descriptor->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  if (av::IsInterlaced(frame) && !palette && frame.height >= 4) {
    // Doubling the stride steps over the other field without copying: 1080 rows are read as 540,
    // and 5 rows as 3 (0, 2 and 4).
    for (int plane = 0; plane < 4; ++plane) view.linesize[plane] *= 2;
    view.height = (frame.height + 1) / 2;
  }
  return view;
}

bool IsRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

bool IsFullRange(const AVFrame& frame) {
  switch (frame.format) {
    // The YUVJ formats mean full range by themselves, even with the range tag unset; for the
    // others an unset tag counts as limited range.
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return frame.color_range == AVCOL_RANGE_JPEG;
  }
}

// The YUV matrix to decode with. Untagged video follows the convention of its era: BT.709 for
// HD sizes, BT.601 below.
int ColourMatrix(const AVFrame& frame) {
  // Judged by the frame's height, not the halved field view. Untagged 720 x 576 gets BT.601 and
  // 1280 x 720 gets BT.709. Tagged values pass straight through, as swscale numbers its matrices
  // the same way.
  switch (frame.colorspace) {
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RESERVED:
    case AVCOL_SPC_RGB: return frame.width >= 1280 || frame.height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    default: return frame.colorspace;
  }
}

av::ScalerPtr MakeScaler(const AVFrame& frame, const SourceView& view, int width, int height, AVPixelFormat output,
                         int flags) {
  av::ScalerPtr scaler(
      sws_getContext(view.width, view.height, view.format, width, height, output, flags, nullptr, nullptr, nullptr));
  if (scaler && !IsRgb(view.format)) {
    // Output is full range, with brightness 0 and contrast and saturation at 1.0 (1 << 16 in 16.16
    // fixed point). RGB sources skip this, having no YUV matrix to undo.
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(ColourMatrix(frame)), IsFullRange(frame) ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  return scaler;
}

// Decided by the transfer curve alone; BT.2020 primaries without PQ or HLG take the plain path.
bool IsHdr(const AVFrame& frame) {
  return frame.color_trc == AVCOL_TRC_SMPTE2084 || frame.color_trc == AVCOL_TRC_ARIB_STD_B67;
}

}  // namespace

double FrameDetail(const AVFrame& frame) {
  const SourceView view = ViewOf(frame);
  if (view.format == AV_PIX_FMT_NONE || view.width <= 0 || view.height <= 0) return -1;
  // Only the spread matters here, so a cheap filter does.
  av::ScalerPtr scaler = MakeScaler(frame, view, kDetailSide, kDetailSide, AV_PIX_FMT_GRAY8, SWS_FAST_BILINEAR);
  if (!scaler) return -1;
  std::vector<std::uint8_t> grey(kDetailSide * kDetailSide);
  std::uint8_t* planes[4] = {grey.data(), nullptr, nullptr, nullptr};
  int linesizes[4] = {kDetailSide, 0, 0, 0};
  if (sws_scale(scaler.get(), view.data, view.linesize, 0, view.height, planes, linesizes) <= 0) return -1;
  double sum = 0;
  double squares = 0;
  for (const std::uint8_t value : grey) {
    sum += value;
    squares += static_cast<double>(value) * value;
  }
  const auto count = static_cast<double>(grey.size());
  const double mean = sum / count;
  // Standard deviation as the root of mean square less squared mean: half black, half white gives
  // sqrt(32512.5 - 16256.25) = 127.5. The clamp keeps a rounding error on a flat frame from making
  // the root NaN.
  return std::sqrt(std::max(squares / count - mean * mean, 0.0));
}

Picture RenderFrame(const AVFrame& frame, const FrameLook& look, Box box) {
  const SourceView view = ViewOf(frame);
  if (view.format == AV_PIX_FMT_NONE || view.width <= 0 || view.height <= 0) return {};
  // Fitted from the full size in look, not the frame's own, because a decoder running at reduced
  // scale delivers smaller frames.
  const StoredTarget target = FitStoredFrame(look.fullWidth, look.fullHeight, look.sampleAspect, look.orientation, box);
  if (target.width <= 0 || target.height <= 0) return {};

  // Area averaging for real reductions; bicubic where the field view has to grow back.
  const double reduction =
      std::min(static_cast<double>(view.width) / target.width, static_cast<double>(view.height) / target.height);
  // The smaller ratio of the two axes decides: a 1920 x 540 field view going to 1024 x 576 gives
  // 1.875 and 0.94, hence bicubic.
  const int flags = (reduction >= 2 ? SWS_AREA : SWS_BICUBIC) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
  const bool hdr = IsHdr(frame);
  av::ScalerPtr scaler =
      MakeScaler(frame, view, target.width, target.height, hdr ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_BGRA, flags);
  if (!scaler) return {};

  Picture stored;
  std::vector<std::uint16_t> rgb48;
  std::uint8_t* planes[4] = {};
  int linesizes[4] = {};
  if (hdr) {
    rgb48.resize(static_cast<std::size_t>(target.width) * target.height * 3);
    planes[0] = reinterpret_cast<std::uint8_t*>(rgb48.data());
    // Strides are in bytes: three 16-bit samples a pixel, rows packed without padding.
    linesizes[0] = target.width * 6;
  } else {
    stored.width = target.width;
    stored.height = target.height;
    stored.bgra.resize(static_cast<std::size_t>(target.width) * target.height * 4);
    planes[0] = stored.bgra.data();
    linesizes[0] = target.width * 4;
  }
  if (sws_scale(scaler.get(), view.data, view.linesize, 0, view.height, planes, linesizes) <= 0) return {};
  if (hdr) {
    HdrSignal signal;
    // IsHdr lets through just these two curves, so what is not PQ is HLG.
    signal.transfer = frame.color_trc == AVCOL_TRC_SMPTE2084 ? HdrTransfer::kPq : HdrTransfer::kHlg;
    signal.bt2020Primaries = frame.color_primaries == AVCOL_PRI_BT2020;
    // HLG is relative to its display; PQ is graded to a mastering peak, usually 1000 nits.
    signal.peakNits = signal.transfer == HdrTransfer::kPq && look.hdrPeakNits >= 100 && look.hdrPeakNits <= 10000
                          ? look.hdrPeakNits
                          : kDefaultHdrPeakNits;
    stored = ToneMapToSdr(rgb48, target.width, target.height, signal);
  }
  Picture shown = ApplyOrientation(stored, look.orientation);
  // The source size recorded is that of the full video as displayed, not of the thumbnail.
  const DisplaySize display = DisplayedFrameSize(look.fullWidth, look.fullHeight, look.sampleAspect, look.orientation);
  shown.SetSource(display.width, display.height);
  return shown;
}

}  // namespace gp
