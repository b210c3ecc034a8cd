/*
 * Recognises a Krita or OpenRaster ZIP from its leading bytes alone: the first entry must be named
 * mimetype, be stored uncompressed, and hold exactly one of the two type strings.
 */
#include <cstring>
#include <string_view>

#include "providers/openraster/OpenrasterFamily.h"

namespace gp {

bool LooksLikeOpenRaster(std::span<const std::uint8_t> head) {
  constexpr std::size_t kLocalHeaderBytes = 30;
  constexpr std::string_view kName = "mimetype";
  if (head.size() < kLocalHeaderBytes + kName.size() || std::memcmp(head.data(), "PK\3\4", 4) != 0) return false;
  const auto le16 = [&head](std::size_t at) { return static_cast<std::size_t>(head[at] | head[at + 1] << 8); };
  const auto le32 = [&le16](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
  const std::size_t method = le16(8), stored = le32(18), size = le32(22), nameLength = le16(26), extra = le16(28);
  if (method != 0 || stored != size || nameLength != kName.size() ||
      std::memcmp(head.data() + kLocalHeaderBytes, kName.data(), kName.size()) != 0)
    return false;
  const std::size_t at = kLocalHeaderBytes + nameLength + extra;
  // Content starts at 30 + 8 = 38 when there is no extra field; a head that ends before the
  // content does is not recognised, so the view below stays within it.
  if (at + size > head.size()) return false;
  const std::string_view type(reinterpret_cast<const char*>(head.data()) + at, size);
  return type == "application/x-krita" || type == "image/openraster";
}

}  // namespace gp
