#include <cstring>

#include "providers/gif/GifFamily.h"

namespace gp {

bool HasGifHeader(std::span<const std::uint8_t> head) {
  // Other readers look no further than "GIF8" and the major version: files with a stray letter
  // after it ("GIF89b") show there too.
  return head.size() >= 6 && std::memcmp(head.data(), "GIF8", 4) == 0 && (head[4] == '7' || head[4] == '9');
}

}  // namespace gp
