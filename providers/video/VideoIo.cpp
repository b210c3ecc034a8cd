/*
 * Feeds FFmpeg from a file descriptor through callbacks that get the VideoInput itself as their
 * opaque pointer. Open rewinds the position and builds the context, which Attach then ties to a
 * container. From there Read advances the position and Seek moves it, while the deadline is
 * checked on each read.
 */
#include "providers/video/VideoIo.h"

#include <cerrno>
#include <cstdio>

#include "providers/core/FileInput.h"

namespace gp {
namespace {

constexpr int kIoBufferSize = 64 * 1024;

// The demuxer may try to open other files (a playlist entry, a reference track): refused.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

av::IoPtr VideoInput::Open() {
  position_ = 0;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) return nullptr;
  av::IoPtr io(avio_alloc_context(buffer, kIoBufferSize, 0, this, &Read, nullptr, &Seek));
  // The context takes over the buffer only when its allocation succeeds.
  if (!io) av_free(buffer);
  return io;
}

void VideoInput::Attach(AVFormatContext& format, AVIOContext* io) {
  format.pb = io;
  // Tells FFmpeg that the caller owns io, so closing the container leaves it alone.
  format.flags |= AVFMT_FLAG_CUSTOM_IO;
  format.interrupt_callback = {&Interrupted, this};
  format.io_open = &RefuseNestedOpen;
}

int VideoInput::Read(void* opaque, std::uint8_t* buffer, int size) {
  auto* self = static_cast<VideoInput*>(opaque);
  if (Interrupted(opaque) != 0) return AVERROR_EXIT;
  const std::size_t got =
      ReadAt(self->fd_, static_cast<std::uint64_t>(self->position_), buffer, static_cast<std::size_t>(size));
  // FFmpeg expects an error code rather than 0 at the end.
  if (got == 0) return AVERROR_EOF;
  self->position_ += static_cast<std::int64_t>(got);
  return static_cast<int>(got);
}

std::int64_t VideoInput::Seek(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<VideoInput*>(opaque);
  std::int64_t target = 0;
  // AVSEEK_FORCE may be or-ed into whence and would match no case.
  switch (whence & ~AVSEEK_FORCE) {
    // A size query leaves the position unmoved.
    case AVSEEK_SIZE: return self->size_;
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = self->position_ + offset; break;
    case SEEK_END: target = self->size_ + offset; break;
    default: return AVERROR(EINVAL);
  }
  // With 1000 bytes, SEEK_END and -128 give 872; -1001 is refused, while targets past the end are
  // accepted.
  if (target < 0) return AVERROR(EINVAL);
  self->position_ = target;
  return target;
}

int VideoInput::Interrupted(void* opaque) {
  return VideoClock::now() > static_cast<VideoInput*>(opaque)->deadline_ ? 1 : 0;
}

}  // namespace gp
