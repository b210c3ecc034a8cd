/*
 * Recognises HEIF and AVIF by the brands in a file's opening ftyp box, looking only at the bytes
 * the caller has read.
 */
#include "providers/core/IsoBrands.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace gp {
namespace {

// ftyp brands of HEIF stills and sequences, HEVC and AV1 alike.
constexpr std::array<std::string_view, 11> kHeifBrands = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                          "mif1", "mif2", "msf1", "avif", "avis"};

// Twelve bytes cover size, type and major brand, so callers may read bytes 8 to 11 once this
// holds.
bool HasFtyp(std::span<const std::uint8_t> head) {
  return head.size() >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0;
}

}  // namespace

bool IsHeifBrand(std::string_view brand) {
  return std::find(kHeifBrands.begin(), kHeifBrands.end(), brand) != kHeifBrands.end();
}

std::optional<std::string_view> MajorBrand(std::span<const std::uint8_t> head) {
  if (!HasFtyp(head)) return std::nullopt;
  // Points into head, so it must not outlive those bytes.
  return std::string_view(reinterpret_cast<const char*>(head.data() + 8), 4);
}

bool HasHeifBrand(std::span<const std::uint8_t> head) {
  if (head.size() < 16 || !HasFtyp(head)) return false;
  // The size is big-endian and capped by what was read. With 24, brands are checked at 8, 16 and
  // 20; 12 holds the minor version.
  const std::size_t boxSize = std::min<std::size_t>(
      head.size(), std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 | std::uint32_t{head[2]} << 8 | head[3]);
  // The major brand, then the compatible ones after the minor version.
  for (std::size_t at = 8; at + 4 <= boxSize; at += at == 8 ? 8 : 4) {
    if (IsHeifBrand(std::string_view(reinterpret_cast<const char*>(head.data() + at), 4))) return true;
  }
  return false;
}

}  // namespace gp
