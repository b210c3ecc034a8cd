// Video thumbnails, and the cover pictures of audio files, through FFmpeg.
#include <chrono>

extern "C" {
#include <libavutil/log.h>
}

#include "providers/video/VideoConvert.h"
#include "providers/video/VideoDecoder.h"
#include "providers/video/VideoElementary.h"
#include "providers/video/VideoFamily.h"
#include "providers/video/VideoFrameChooser.h"
#ifdef GP_VIDEO_FALLBACK_BESIDE
#include "providers/video/VideoFallback.h"
#endif

namespace gp {
namespace {

// A whole request, however many positions it tries, ends within this.
constexpr std::chrono::seconds kRequestTime{5};

class VideoProvider final : public ThumbnailProvider {
 public:
  VideoProvider() { av_log_set_level(AV_LOG_QUIET); }  // the tool writes no log

  const char* Name() const override { return "video"; }
  bool Recognizes(std::span<const std::uint8_t> head) const override {
    return LooksLikeVideoContainer(head) || MayBeElementaryVideo(head);
  }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    // A raw stream has no container to tell it by: FFmpeg's probe decides, and what it declines
    // is left to whoever else may take it.
    const AVInputFormat* stream = nullptr;
    if (!LooksLikeVideoContainer(file.Head())) {
      if (!MayBeElementaryVideo(file.Head())) return Verdict::kNotMine;
      stream = ProbeElementaryStream(file);
      if (stream == nullptr) return Verdict::NotMine("FFmpeg's probe finds no video stream");
    }
    VideoDecoder decoder(file, box, VideoClock::now() + kRequestTime);
    if (!decoder.Open(stream)) return Verdict::Broken(decoder.Failure());
#ifdef GP_VIDEO_FALLBACK_BESIDE
    // Our lean FFmpeg leaves some codecs out: Debian's decodes those files, all of the file, so
    // that which stream shows does not depend on which build has a decoder for it.
    if (decoder.HasPictureWithoutDecoder()) {
      std::string failure;
      const ThumbnailProvider* fallback = DebianFfmpegProvider(failure);
      return fallback != nullptr ? fallback->Render(file, box, out) : Verdict::Broken(failure);
    }
#endif
    // A cover picture, where there is one, is what the file is meant to be shown as.
    if (const av::FramePtr cover = decoder.DecodeCoverArt()) {
      Picture picture = RenderFrame(*cover, decoder.LookOf(*cover, true), box);
      if (!picture.Empty()) {
        out = std::move(picture);
        return Verdict::kOk;
      }
    }
    if (!decoder.SelectVideoStream()) return Verdict::Broken(decoder.Failure());  // audio alone, or nothing usable
    const av::FramePtr frame = ChooseFrame(decoder);
    if (!frame) return Verdict::Broken(decoder.TimedOut() ? "no frame decoded in time" : "no frame decodes");
    Picture picture = RenderFrame(*frame, decoder.LookOf(*frame, false), box);
    if (picture.Empty()) return Verdict::Broken("the frame cannot be converted");
    out = std::move(picture);
    return Verdict::kOk;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeVideoProvider() { return std::make_unique<VideoProvider>(); }

}  // namespace gp
