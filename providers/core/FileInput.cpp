/*
 * Reads files with pread at offsets it keeps itself, so the descriptor's own position is neither
 * used nor moved. ReadAt does the reading underneath: FdReader adds a buffer and a running offset
 * for decoders that go through a file in order, ReadWholeFile uses an FdReader to fill a vector,
 * and FileBytes reads straight into a mapping it owns.
 */
#include "providers/core/FileInput.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gp {

std::size_t ReadAt(int fd, std::uint64_t offset, void* dest, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(dest);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file; an error ends the loop the same way, so callers see only a
    // short count.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool FdReader::Fill() {
  filled_ = ReadAt(fd_, offset_, buffer_.data(), buffer_.size());
  used_ = 0;
  offset_ += filled_;
  return filled_ > 0;
}

std::size_t FdReader::Read(void* dest, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(dest);
  std::size_t done = 0;
  while (done < length) {
    if (used_ == filled_) {
      // Large requests (image data) skip the buffer.
      if (length - done >= buffer_.size()) {
        // The buffer is used up here, so offset_ is exactly the next byte wanted. ReadAt does its
        // own retrying, so a short result is final.
        const std::size_t got = ReadAt(fd_, offset_, out + done, length - done);
        done += got;
        offset_ += got;
        break;
      }
      if (!Fill()) break;
    }
    const std::size_t take = std::min(length - done, filled_ - used_);
    std::memcpy(out + done, buffer_.data() + used_, take);
    used_ += take;
    done += take;
  }
  return done;
}

bool FdReader::Seek(std::uint64_t position) {
  const std::uint64_t bufferStart = offset_ - filled_;
  if (position >= bufferStart && position <= offset_) {
    used_ = static_cast<std::size_t>(position - bufferStart);
    return true;
  }
  offset_ = position;
  filled_ = used_ = 0;
  return true;
}

bool ReadWholeFile(int fd, std::uint64_t maxBytes, std::vector<std::uint8_t>& out) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < 0) return false;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > maxBytes) return false;
  out.resize(static_cast<std::size_t>(size));
  FdReader reader(fd);
  out.resize(reader.Read(out.data(), out.size()));
  return true;
}

FileBytes::~FileBytes() {
  if (mapped_ != 0) ::munmap(data_, mapped_);
}

bool FileBytes::Read(int fd, std::uint64_t maxBytes) {
  if (mapped_ != 0) ::munmap(data_, mapped_);
  // Cleared before the early returns, so a failed call leaves no pointer to the old mapping.
  data_ = nullptr;
  size_ = mapped_ = 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < 0) return false;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > maxBytes) return false;
  // mmap refuses a length of zero, so an empty file succeeds without a mapping.
  if (size == 0) return true;
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(mapped);
  // Kept apart from size_, because munmap needs the full mapped length even when the read comes up
  // short.
  mapped_ = static_cast<std::size_t>(size);
  size_ = ReadAt(fd, 0, data_, mapped_);
  return true;
}

}  // namespace gp
