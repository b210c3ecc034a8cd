#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "providers/heif/HeifFamily.h"

namespace gp {
namespace {

// ftyp brands of HEIF stills and sequences, HEVC and AV1 alike.
constexpr std::array<std::string_view, 11> kBrands = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                      "mif1", "mif2", "msf1", "avif", "avis"};

}  // namespace

bool IsHeifBrand(std::string_view brand) { return std::find(kBrands.begin(), kBrands.end(), brand) != kBrands.end(); }

bool HasHeifBrand(std::span<const std::uint8_t> head) {
  if (head.size() < 16 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
  const std::size_t boxSize = std::min<std::size_t>(
      head.size(), std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 | std::uint32_t{head[2]} << 8 | head[3]);
  // The major brand, then the compatible ones after the minor version.
  for (std::size_t at = 8; at + 4 <= boxSize; at += at == 8 ? 8 : 4) {
    if (IsHeifBrand(std::string_view(reinterpret_cast<const char*>(head.data() + at), 4))) return true;
  }
  return false;
}

}  // namespace gp
