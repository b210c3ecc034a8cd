/*
 * Recognises TIFF by its first four bytes: byte-order mark, then 42 or BigTIFF's 43 in that order.
 */
#include "providers/tiff/TiffFamily.h"

namespace gp {

bool HasTiffHeader(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return false;
  return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
}

}  // namespace gp
