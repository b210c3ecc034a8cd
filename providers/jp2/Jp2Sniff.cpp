/*
 * Tells a JPEG 2000 container from a bare codestream by comparing the first 12 or 4 bytes of the
 * head.
 */
#include <array>
#include <cstring>

#include "providers/jp2/Jp2Family.h"

namespace gp {

Jp2Kind Jp2KindOf(std::span<const std::uint8_t> head) {
  static constexpr std::array<std::uint8_t, 12> kSignatureBox = {0x00, 0x00, 0x00, 0x0C, 'j',  'P',
                                                                 ' ',  ' ',  0x0D, 0x0A, 0x87, 0x0A};
  static constexpr std::array<std::uint8_t, 4> kCodestream = {0xFF, 0x4F, 0xFF, 0x51};
  // The length test comes first, so memcmp never reads past a short head; an empty one ends as
  // kNone.
  if (head.size() >= kSignatureBox.size() && std::memcmp(head.data(), kSignatureBox.data(), kSignatureBox.size()) == 0)
    return Jp2Kind::kContainer;
  if (head.size() >= kCodestream.size() && std::memcmp(head.data(), kCodestream.data(), kCodestream.size()) == 0)
    return Jp2Kind::kCodestream;
  return Jp2Kind::kNone;
}

}  // namespace gp
