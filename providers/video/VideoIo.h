// The caller's descriptor as FFmpeg reads it: an AVIOContext over reads at an offset of our own
// (the descriptor's own offset is left alone), that gives up at the request's deadline and lets
// the demuxer open no other file.
#pragma once

#include <chrono>
#include <cstdint>

#include "providers/video/VideoAv.h"

namespace gp {

using VideoClock = std::chrono::steady_clock;

class VideoInput {
 public:
  VideoInput(int fd, std::uint64_t size, VideoClock::time_point deadline)
      : fd_(fd), size_(static_cast<std::int64_t>(size)), deadline_(deadline) {}
  VideoInput(const VideoInput&) = delete;  // FFmpeg holds its address
  VideoInput& operator=(const VideoInput&) = delete;

  // A context reading from the start of the file; null when out of memory.
  av::IoPtr Open();
  // Makes format read through io (from Open), stop at the deadline and refuse nested opens.
  void Attach(AVFormatContext& format, AVIOContext* io);

 private:
  static int Read(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);
  static int Interrupted(void* opaque);

  int fd_;
  std::int64_t size_;
  VideoClock::time_point deadline_;
  std::int64_t position_ = 0;
};

}  // namespace gp
