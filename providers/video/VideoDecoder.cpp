#include "providers/video/VideoDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/dict.h>
}

#include "providers/core/Limits.h"
#include "providers/video/VideoDisplay.h"

namespace gp {
namespace {

constexpr int kMaxSide = 16384;
// A frame is decoded whole, with the decoder's own reference frames beside it: one of 16384 x
// 16384 takes over a gigabyte. No real video comes near this (8K is 35 million pixels).
constexpr std::int64_t kMaxFramePixels = kMaxWholeDecodePixels;
constexpr int kMaxPacketsPerPosition = 500;
constexpr int kMaxFramesPerPosition = 100;
constexpr std::int64_t kThreadedPixels = 1920 * 1080;
constexpr int kDecoderThreads = 4;
// Enough to find the streams of any sane file; FFmpeg's defaults read up to 5 MB first.
constexpr std::int64_t kProbeBytes = 2 * 1024 * 1024;
constexpr std::int64_t kAnalyzeMicroseconds = 2'000'000;

// Demuxers for the containers LooksLikeVideoContainer admits, and no others: some demuxers
// (playlists, image sequences) would open further files.
constexpr const char* kDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,avi,asf,matroska,webm,mpeg,mpegts,mpegvideo,flv,ogg,mp3,aac,flac,wav,rm";

// Owns an option dictionary that FFmpeg calls may replace through its address.
struct Options {
  AVDictionary* dictionary = nullptr;
  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  ~Options() { av_dict_free(&dictionary); }
};

bool IsCoverArt(const AVStream& stream) {
  return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 && stream.attached_pic.size > 0 &&
         stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

bool SaneSize(int width, int height) {
  return width >= 0 && height >= 0 && width <= kMaxSide && height <= kMaxSide &&
         static_cast<std::int64_t>(width) * height <= kMaxFramePixels;
}

// Whether the container's header already tells all the provider needs: every picture stream's
// codec and size, and a duration.
bool NeedsStreamProbe(const AVFormatContext& format) {
  if (format.nb_streams == 0 || (format.ctx_flags & AVFMTCTX_NOHEADER) != 0) return true;
  bool timed = format.duration > 0 && format.duration != AV_NOPTS_VALUE;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    const AVCodecParameters& params = *stream.codecpar;
    if (params.codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (params.codec_id == AV_CODEC_ID_NONE || params.width <= 0 || params.height <= 0) return true;
    timed = timed || (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE);
  }
  return !timed;
}

}  // namespace

VideoDecoder::VideoDecoder(const SourceFile& file, Box box, VideoClock::time_point deadline)
    : box_(box), deadline_(deadline), input_(file.Fd(), file.Size(), deadline), packet_(av_packet_alloc()) {}

VideoDecoder::~VideoDecoder() = default;

std::string VideoDecoder::ErrorText(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  return text;
}

bool VideoDecoder::Open(const AVInputFormat* forced) {
  forced_ = forced;
  format_.reset();
  io_.reset();
  io_ = input_.Open();
  if (!io_) {
    failure_ = "out of memory";
    return false;
  }
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return false;
  input_.Attach(*format, io_.get());
  format->probesize = kProbeBytes;
  format->max_analyze_duration = kAnalyzeMicroseconds;

  Options options;
  av_dict_set(&options.dictionary, "format_whitelist", forced != nullptr ? forced->name : kDemuxers, 0);
  // On failure this frees format (but not our I/O, which io_ keeps owning).
  if (const int status = avformat_open_input(&format, nullptr, forced, &options.dictionary); status < 0) {
    failure_ = "FFmpeg cannot read the container: " + ErrorText(status);
    return false;
  }
  format_.reset(format);
  // Probing streams decodes a frame of each, which costs as much as the thumbnail itself: only
  // done where the header leaves something out. A failure only leaves some stream undescribed.
  if (NeedsStreamProbe(*format_)) avformat_find_stream_info(format_.get(), nullptr);
  return true;
}

bool VideoDecoder::HasPictureWithoutDecoder() const {
  if (!format_) return false;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVCodecParameters& params = *format_->streams[i]->codecpar;
    if (params.codec_type == AVMEDIA_TYPE_VIDEO && params.codec_id != AV_CODEC_ID_NONE &&
        avcodec_find_decoder(params.codec_id) == nullptr) {
      return true;
    }
  }
  return false;
}

av::CodecPtr VideoDecoder::OpenCodec(const AVStream& stream, int lowres) const {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  av::CodecPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream.codecpar) < 0) return nullptr;
  context->pkt_timebase = stream.time_base;
  // Frames over the bound are refused by the decoder before it allocates them, whatever the
  // container said.
  context->max_pixels = kMaxFramePixels;
  context->lowres = lowres;
  // Threads only pay off for large pictures, and for a single keyframe only slices can run in
  // parallel (HEVC's wavefronts, multi-slice H.264): frame threads would merely add latency.
  const bool large = static_cast<std::int64_t>(stream.codecpar->width) * stream.codecpar->height >= kThreadedPixels;
  context->thread_count = large ? kDecoderThreads : 1;
  context->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

// The largest reduced-scale decoding the codec offers that still leaves at least the thumbnail's
// pixels; only a few codecs (JPEG-like and MPEG-4-era ones) have it.
int VideoDecoder::LowresFor(const AVStream& stream, const AVCodec& codec) const {
  const AVCodecParameters& params = *stream.codecpar;
  if (params.width <= 0 || params.height <= 0) return 0;
  const StoredTarget target =
      FitStoredFrame(params.width, params.height, av_q2d(stream.sample_aspect_ratio), Orientation::kNormal,
                     {std::max(box_.width, box_.height), std::max(box_.width, box_.height)});
  int lowres = 0;
  while (lowres < codec.max_lowres && (params.width >> (lowres + 1)) >= target.width &&
         (params.height >> (lowres + 1)) >= target.height) {
    ++lowres;
  }
  return lowres;
}

av::FramePtr VideoDecoder::DecodeCoverArt() {
  if (!format_) return nullptr;
  const AVStream* cover = nullptr;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* stream = format_->streams[i];
    if (!IsCoverArt(*stream) || !SaneSize(stream->codecpar->width, stream->codecpar->height)) continue;
    const AVDictionaryEntry* comment = av_dict_get(stream->metadata, "comment", nullptr, 0);
    const bool front = comment != nullptr && std::strcmp(comment->value, "Cover (front)") == 0;
    if (cover == nullptr || front) cover = stream;
    if (front) break;
  }
  if (cover == nullptr) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(cover->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  av::CodecPtr context = OpenCodec(*cover, LowresFor(*cover, *codec));
  av::FramePtr frame(av_frame_alloc());
  if (!context || !frame) return nullptr;
  if (avcodec_send_packet(context.get(), &cover->attached_pic) < 0) return nullptr;
  avcodec_send_packet(context.get(), nullptr);
  if (avcodec_receive_frame(context.get(), frame.get()) < 0) return nullptr;
  if (!SaneSize(frame->width, frame->height) || frame->width == 0 || frame->height == 0) return nullptr;
  coverLowres_ = context->lowres;
  cover_ = cover;
  return frame;
}

bool VideoDecoder::SelectVideoStream() {
  if (!format_) return false;
  video_ = nullptr;
  int best = -1;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* stream = format_->streams[i];
    stream->discard = AVDISCARD_ALL;
    const AVCodecParameters& params = *stream->codecpar;
    if (params.codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
      continue;
    }
    if (avcodec_find_decoder(params.codec_id) == nullptr) {
      failure_ = std::string("FFmpeg has no decoder for the video codec ") + avcodec_get_name(params.codec_id);
      continue;
    }
    if (!SaneSize(params.width, params.height)) {
      failure_ = "the video stream declares an absurd size";
      continue;
    }
    // Of several video streams, the largest is the main one (others are previews or depth maps).
    const int area = params.width * params.height;
    if (area > best) {
      best = area;
      video_ = stream;
    }
  }
  if (video_ == nullptr) {
    if (failure_.empty()) failure_ = "no video stream and no cover picture";
    return false;
  }
  video_->discard = AVDISCARD_DEFAULT;
  const AVCodec* codec = avcodec_find_decoder(video_->codecpar->codec_id);
  codec_ = OpenCodec(*video_, LowresFor(*video_, *codec));
  if (!codec_) {
    failure_ = std::string("FFmpeg cannot open the ") + codec->name + " decoder";
    return false;
  }
  lowres_ = codec_->lowres;
  ResetDecoding();
  return packet_ != nullptr;
}

std::optional<double> VideoDecoder::Duration() const {
  if (video_ == nullptr) return std::nullopt;
  double seconds = 0;
  if (video_->duration > 0 && video_->duration != AV_NOPTS_VALUE) {
    seconds = static_cast<double>(video_->duration) * av_q2d(video_->time_base);
  } else if (format_->duration > 0 && format_->duration != AV_NOPTS_VALUE) {
    seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
  }
  if (!(seconds > 0) || seconds > 1e7) return std::nullopt;
  return seconds;
}

std::optional<double> VideoDecoder::TimeOf(const AVFrame& frame) const { return TimeOf(frame.best_effort_timestamp); }

std::optional<double> VideoDecoder::TimeOf(std::int64_t timestamp) const {
  if (timestamp == AV_NOPTS_VALUE || video_ == nullptr) return std::nullopt;
  const std::int64_t start = video_->start_time == AV_NOPTS_VALUE ? 0 : video_->start_time;
  return static_cast<double>(timestamp - start) * av_q2d(video_->time_base);
}

void VideoDecoder::ResetDecoding() {
  if (codec_) avcodec_flush_buffers(codec_.get());
  packetsRead_ = 0;
  framesDecoded_ = 0;
}

bool VideoDecoder::SeekTo(double seconds) {
  if (video_ == nullptr) return false;
  const std::int64_t start = video_->start_time == AV_NOPTS_VALUE ? 0 : video_->start_time;
  const auto offset = static_cast<std::int64_t>(seconds / av_q2d(video_->time_base));
  const bool sought = av_seek_frame(format_.get(), video_->index, start + offset, AVSEEK_FLAG_BACKWARD) >= 0;
  ResetDecoding();
  return sought;
}

bool VideoDecoder::Rewind() {
  // Read the container again from its first byte: seeking to the start lands after the first
  // keyframe in streams without an index (MPEG-TS seeks by timestamps it finds on the way).
  const int index = video_ != nullptr ? video_->index : -1;
  if (index < 0 || !Open(forced_) || static_cast<unsigned>(index) >= format_->nb_streams) return false;
  for (unsigned i = 0; i < format_->nb_streams; ++i) format_->streams[i]->discard = AVDISCARD_ALL;
  video_ = format_->streams[index];
  video_->discard = AVDISCARD_DEFAULT;
  ResetDecoding();
  return true;
}

VideoDecoder::Keyframe VideoDecoder::KeyframeAt(double seconds) {
  Keyframe found;
  av::FramePtr frame(av_frame_alloc());
  if (!frame || !SeekTo(seconds)) return found;
  while (packetsRead_ < kMaxPacketsPerPosition && !TimedOut()) {
    if (av_read_frame(format_.get(), packet_.get()) < 0) return found;
    ++packetsRead_;
    if (packet_->stream_index != video_->index || (packet_->flags & AV_PKT_FLAG_KEY) == 0) {
      av_packet_unref(packet_.get());
      continue;
    }
    const std::int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    found.time = TimeOf(stamp);
    if (stamp != AV_NOPTS_VALUE &&
        std::find(keyframesDecoded_.begin(), keyframesDecoded_.end(), stamp) != keyframesDecoded_.end()) {
      av_packet_unref(packet_.get());
      found.repeated = true;
      return found;
    }
    // Send the keyframe alone and drain, so no frame after it has to be read or decoded.
    const int sent = avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (sent < 0) continue;
    avcodec_send_packet(codec_.get(), nullptr);
    const int received = avcodec_receive_frame(codec_.get(), frame.get());
    avcodec_flush_buffers(codec_.get());
    if (received < 0) continue;
    if (stamp != AV_NOPTS_VALUE) keyframesDecoded_.push_back(stamp);
    found.frame = std::move(frame);
    return found;
  }
  return found;
}

av::FramePtr VideoDecoder::NextFrame() {
  if (!codec_) return nullptr;
  av::FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  while (framesDecoded_ < kMaxFramesPerPosition && !TimedOut()) {
    const int received = avcodec_receive_frame(codec_.get(), frame.get());
    if (received >= 0) {
      ++framesDecoded_;
      return frame;
    }
    if (received != AVERROR(EAGAIN)) return nullptr;  // drained, or the decoder gave up
    if (packetsRead_ >= kMaxPacketsPerPosition) return nullptr;
    if (av_read_frame(format_.get(), packet_.get()) < 0) {
      avcodec_send_packet(codec_.get(), nullptr);  // end of input: let buffered frames out
      continue;
    }
    ++packetsRead_;
    // A corrupt packet is skipped; the decoder resynchronises on the next one.
    if (packet_->stream_index == video_->index) avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
  }
  return nullptr;
}

av::FramePtr VideoDecoder::FrameAt(double seconds) {
  if (!SeekTo(seconds)) return nullptr;
  av::FramePtr latest;
  while (av::FramePtr frame = NextFrame()) {
    const std::optional<double> time = TimeOf(*frame);
    latest = std::move(frame);
    if (!time || *time >= seconds) break;
  }
  return latest;
}

}  // namespace gp
