// What a decoded frame looks like on screen: its full size before reduced-scale decoding, the
// shape of its pixels, its rotation and its HDR brightness, from the frame and its stream.
#include <cstring>
#include <span>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "providers/video/VideoDecoder.h"
#include "providers/video/VideoDisplay.h"

namespace gp {

FrameLook VideoDecoder::LookOf(const AVFrame& frame, bool coverArt) const {
  const AVStream* stream = coverArt ? cover_ : video_;
  const int lowres = coverArt ? coverLowres_ : lowres_;
  FrameLook look;
  look.fullWidth = frame.width << lowres;
  look.fullHeight = frame.height << lowres;
  // Reduced-scale decoding rounds sides up; the stream still knows the exact size.
  if (stream != nullptr && lowres > 0 && frame.width == AV_CEIL_RSHIFT(stream->codecpar->width, lowres) &&
      frame.height == AV_CEIL_RSHIFT(stream->codecpar->height, lowres)) {
    look.fullWidth = stream->codecpar->width;
    look.fullHeight = stream->codecpar->height;
  }
  look.sampleAspect = av_q2d(frame.sample_aspect_ratio);
  if (stream == nullptr || coverArt) {
    if (!(look.sampleAspect > 0)) look.sampleAspect = 1.0;
    return look;
  }
  look.sampleAspect = av_q2d(av_guess_sample_aspect_ratio(format_.get(), video_, const_cast<AVFrame*>(&frame)));
  if (!(look.sampleAspect > 0)) look.sampleAspect = 1.0;
  std::size_t size = 0;
  const std::uint8_t* matrix = av::StreamSideData(*video_, AV_PKT_DATA_DISPLAYMATRIX, size);
  if (matrix != nullptr && size >= 9 * sizeof(std::int32_t)) {
    std::int32_t values[9];
    std::memcpy(values, matrix, sizeof values);
    look.orientation = OrientationFromDisplayMatrix(std::span<const std::int32_t, 9>(values));
  }
  if (const AVFrameSideData* light = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
    look.hdrPeakNits = reinterpret_cast<const AVContentLightMetadata*>(light->data)->MaxCLL;
  }
  const AVFrameSideData* mastering = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
  if (mastering != nullptr && look.hdrPeakNits <= 0) {
    const auto* display = reinterpret_cast<const AVMasteringDisplayMetadata*>(mastering->data);
    if (display->has_luminance) look.hdrPeakNits = av_q2d(display->max_luminance);
  }
  return look;
}

}  // namespace gp
