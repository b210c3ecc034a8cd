// Random access to the bytes of a JPEG stream: a file read through the shell's descriptor, or a
// stream already in memory (an EXIF thumbnail inside the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace gp {

class JpegBytes {
 public:
  static JpegBytes FromFd(int fd, std::uint64_t size) { return JpegBytes(fd, size, {}); }
  static JpegBytes FromMemory(std::span<const std::uint8_t> bytes) { return JpegBytes(-1, bytes.size(), bytes); }

  std::uint64_t Size() const { return size_; }
  // The whole stream when it is in memory, so that readers can use it without copying.
  std::span<const std::uint8_t> Memory() const { return memory_; }
  bool InMemory() const { return fd_ < 0; }
  int Fd() const { return fd_; }
  // Copies up to dest.size() bytes from offset; fewer only at the end of the stream or on error.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) const;

 private:
  JpegBytes(int fd, std::uint64_t size, std::span<const std::uint8_t> memory) : fd_(fd), size_(size), memory_(memory) {}

  int fd_;
  std::uint64_t size_;
  std::span<const std::uint8_t> memory_;
};

}  // namespace gp
