/*
 * Recognises a JPEG by SOI plus the next marker's 0xFF.
 */
#include "providers/jpeg/JpegFamily.h"

namespace gp {

bool HasJpegHeader(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

}  // namespace gp
