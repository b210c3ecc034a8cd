/*
 * Recognises JPEG XL from the leading bytes alone, without calling libjxl.
 */
#include <array>
#include <cstring>

#include "providers/jxl/JxlFamily.h"

namespace gp {

bool HasJxlSignature(std::span<const std::uint8_t> head) {
  static constexpr std::array<std::uint8_t, 12> kContainer = {0x00, 0x00, 0x00, 0x0C, 'J',  'X',
                                                              'L',  ' ',  0x0D, 0x0A, 0x87, 0x0A};
  if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0x0A) return true;
  // The size test must come first: memcmp would read past a head shorter than 12 bytes.
  return head.size() >= kContainer.size() && std::memcmp(head.data(), kContainer.data(), kContainer.size()) == 0;
}

}  // namespace gp
