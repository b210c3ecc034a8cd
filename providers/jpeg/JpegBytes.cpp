#include "providers/jpeg/JpegBytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gp {

std::size_t JpegBytes::ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) const {
  if (offset >= size_) return 0;
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), size_ - offset));
  if (InMemory()) {
    std::memcpy(dest.data(), memory_.data() + offset, wanted);
    return wanted;
  }
  // pread keeps the caller's file offset alone; loop because a read may return short.
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::pread(fd_, dest.data() + done, wanted - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace gp
