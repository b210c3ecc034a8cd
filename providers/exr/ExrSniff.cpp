/*
 * Recognises OpenEXR data from its leading bytes.
 */
#include "providers/exr/ExrFamily.h"

namespace gp {

bool HasExrMagic(std::span<const std::uint8_t> head) {
  // Render relies on the size check to read head[7].
  return head.size() >= 8 && head[0] == 0x76 && head[1] == 0x2F && head[2] == 0x31 && head[3] == 0x01 && head[4] == 2;
}

}  // namespace gp
