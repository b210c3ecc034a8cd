// Reads one file with FFmpeg: its cover picture, or frames of its main video stream at chosen
// times. Every read is bounded by a wall-clock deadline and by packet and frame counts, so no
// file can hang a request. Private to the video provider (see VideoAv.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "providers/core/Orientation.h"
#include "providers/core/ThumbnailProvider.h"
#include "providers/video/VideoAv.h"
#include "providers/video/VideoIo.h"

namespace gp {

// What a decoded frame needs besides its pixels to be shown as intended.
struct FrameLook {
  int fullWidth = 0;  // size before any reduced-scale decoding
  int fullHeight = 0;
  double sampleAspect = 1.0;
  Orientation orientation = Orientation::kNormal;
  double hdrPeakNits = 0;  // mastering peak when the stream says so; 0 when unknown
};

class VideoDecoder {
 public:
  // box is the requested thumbnail box: frames are decoded at reduced scale where the codec can.
  VideoDecoder(const SourceFile& file, Box box, VideoClock::time_point deadline);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // False when FFmpeg cannot read the container at all. format, where given, is the only
  // demuxer tried (a raw stream's, as probed); otherwise FFmpeg picks among the containers
  // LooksLikeVideoContainer admits.
  bool Open(const AVInputFormat* format = nullptr);
  // Whether a picture stream of the opened file (a video or a cover) has a codec this build of
  // FFmpeg has no decoder for: what it would show cannot be told without one.
  bool HasPictureWithoutDecoder() const;

  // The front cover (or first attached picture), decoded; null when there is none that decodes.
  av::FramePtr DecodeCoverArt();

  // Picks the main video stream, skipping attached pictures. False for audio-only files and for
  // streams whose declared size is absurd.
  bool SelectVideoStream();
  // Seconds from the first frame to the end, when the container knows.
  std::optional<double> Duration() const;

  // The keyframe at or before the time, decoding no other frame. The frame is null when seeking
  // fails, no keyframe turns up within the packet cap, or an earlier call decoded this keyframe
  // (several times can share one: it is not decoded again).
  struct Keyframe {
    av::FramePtr frame;
    std::optional<double> time;  // seconds from the start, when the packet says
    bool repeated = false;
  };
  Keyframe KeyframeAt(double seconds);
  // The first frame at or after the time, decoding from the keyframe before it; the last frame
  // decoded when the caps or the end are reached first.
  av::FramePtr FrameAt(double seconds);
  // Starts again at the first frame: for containers that give no duration or cannot seek.
  bool Rewind();
  // The next frame in decoding order from wherever decoding stands; null at the end or a cap.
  av::FramePtr NextFrame();

  // Seconds from the start of the stream; nullopt when the frame carries no time.
  std::optional<double> TimeOf(const AVFrame& frame) const;
  std::optional<double> TimeOf(std::int64_t timestamp) const;
  FrameLook LookOf(const AVFrame& frame, bool coverArt) const;
  bool TimedOut() const { return VideoClock::now() > deadline_; }
  // Why Open or SelectVideoStream said false, in a few words.
  const std::string& Failure() const { return failure_; }

 private:
  static std::string ErrorText(int status);
  av::CodecPtr OpenCodec(const AVStream& stream, int lowres) const;
  int LowresFor(const AVStream& stream, const AVCodec& codec) const;
  bool SeekTo(double seconds);
  void ResetDecoding();

  Box box_;
  VideoClock::time_point deadline_;
  // The demuxer Open was told to use, if any: Rewind opens the file again with it.
  const AVInputFormat* forced_ = nullptr;
  VideoInput input_;  // what io_ reads through: declared before it, freed after it

  // The custom I/O outlives the container that reads through it: declared first, freed last.
  av::IoPtr io_;
  av::FormatPtr format_;
  av::CodecPtr codec_;
  av::PacketPtr packet_;
  AVStream* video_ = nullptr;
  int lowres_ = 0;  // reduced-scale decoding of the video stream, as a power of two
  int coverLowres_ = 0;
  const AVStream* cover_ = nullptr;
  std::vector<std::int64_t> keyframesDecoded_;  // their packet timestamps
  int packetsRead_ = 0;                         // since the last seek
  int framesDecoded_ = 0;
  std::string failure_;
};

}  // namespace gp
