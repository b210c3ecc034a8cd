/*
 * Reads part of a JPEG stream from memory or through a descriptor, cutting the request at the
 * stream's end.
 */
#include "providers/jpeg/JpegBytes.h"

#include <algorithm>
#include <cstring>

#include "providers/core/FileInput.h"

namespace gp {

std::size_t JpegBytes::ReadAt(std::uint64_t offset, std::span<std::uint8_t> dest) const {
  if (offset >= size_) return 0;
  // With size_ 100 and offset 90, a 32-byte dest asks for 10.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), size_ - offset));
  if (InMemory()) {
    std::memcpy(dest.data(), memory_.data() + offset, wanted);
    return wanted;
  }
  return gp::ReadAt(fd_, offset, dest.data(), wanted);
}

}  // namespace gp
