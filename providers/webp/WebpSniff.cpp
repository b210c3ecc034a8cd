/*
 * Tests bytes 0 to 3 and 8 to 11, ignoring the size between.
 */
#include <cstring>

#include "providers/webp/WebpFamily.h"

namespace gp {

bool HasWebpHeader(std::span<const std::uint8_t> head) {
  return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

}  // namespace gp
