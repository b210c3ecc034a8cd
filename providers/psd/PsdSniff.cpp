/*
 * Detects Photoshop files from their leading bytes.
 */
#include "providers/psd/PsdFamily.h"

namespace gp {

// The big-endian version is 1 for PSD, 2 for PSB.
bool HasPsdHeader(std::span<const std::uint8_t> head) {
  return head.size() >= 6 && head[0] == '8' && head[1] == 'B' && head[2] == 'P' && head[3] == 'S' && head[4] == 0 &&
         (head[5] == 1 || head[5] == 2);
}

}  // namespace gp
