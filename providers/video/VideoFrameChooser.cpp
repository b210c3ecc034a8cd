#include "providers/video/VideoFrameChooser.h"

#include <vector>

#include "providers/video/VideoConvert.h"

namespace gp {
namespace {

// Where to look, as fractions of the duration, in order of preference.
constexpr double kPositions[] = {0.10, 1.0 / 3, 2.0 / 3, 0.90};
// A frame whose brightness spreads this much (see FrameDetail) shows enough to stop looking;
// ordinary pictures score 30 to 70, fades and dim scenes less.
constexpr double kDetailedEnough = 20;
// Below this a frame is next to uniform (black, one colour): worth decoding more to avoid it.
constexpr double kNearlyUniform = 8;
// A keyframe this many seconds before the wanted time may hide a different picture between.
constexpr double kFarBehindSeconds = 0.25;
// Without a usable duration, every so many frames from the start are weighed.
constexpr int kScanStride = 10;

class BestFrame {
 public:
  // Returns true once the frame kept is detailed enough to stop.
  bool Offer(av::FramePtr frame) {
    if (!frame) return false;
    const double detail = FrameDetail(*frame);
    if (!frame_ || detail > detail_) {
      frame_ = std::move(frame);
      detail_ = detail;
    }
    return detail_ >= kDetailedEnough;
  }
  bool Empty() const { return !frame_; }
  bool NearlyUniform() const { return detail_ < kNearlyUniform; }
  av::FramePtr Take() { return std::move(frame_); }

 private:
  av::FramePtr frame_;
  double detail_ = -1;
};

}  // namespace

av::FramePtr ChooseFrame(VideoDecoder& decoder) {
  BestFrame best;
  if (const std::optional<double> duration = decoder.Duration()) {
    std::vector<double> farFromKeyframe;
    for (const double fraction : kPositions) {
      const double wanted = fraction * *duration;
      VideoDecoder::Keyframe keyframe = decoder.KeyframeAt(wanted);
      if (decoder.TimedOut()) return best.Take();
      if (!keyframe.frame && !keyframe.repeated) continue;
      if (!keyframe.time || wanted - *keyframe.time > kFarBehindSeconds) farFromKeyframe.push_back(wanted);
      if (best.Offer(std::move(keyframe.frame))) return best.Take();
    }
    // Every keyframe was next to blank: the picture may only appear between keyframes (a clip
    // with one keyframe that fades in from black), so decode up to the wanted times themselves.
    for (const double wanted : best.NearlyUniform() ? farFromKeyframe : std::vector<double>{}) {
      if (best.Offer(decoder.FrameAt(wanted)) || decoder.TimedOut()) return best.Take();
    }
  }
  if (best.Empty() && decoder.Rewind()) {
    // No duration, or no seeking: the first frame, unless a later one in the first few shows more.
    for (int index = 0; av::FramePtr frame = decoder.NextFrame(); ++index) {
      if (index % kScanStride == 0 && best.Offer(std::move(frame))) break;
    }
  }
  return best.Take();
}

}  // namespace gp
