/*
 * Turns a table's code counts and symbols into three lookups: code and value together, code alone,
 * and a search by length for codes over nine bits. All checks come before the first member is
 * written, so a refused table leaves the previous one intact.
 */
#include "providers/jpeg/JpegHuffman.h"

namespace gp::jpeg {

bool HuffmanTable::Build(const std::uint8_t (&counts)[17], const std::uint8_t (&symbols)[256]) {
  std::array<std::uint8_t, 257> lengths{};
  std::size_t total = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < counts[length]; ++i) {
      if (total >= 256) return false;
      lengths[total++] = static_cast<std::uint8_t>(length);
    }
  }
  // Canonical codes: consecutive within a length, doubled from one length to the next.
  std::array<std::uint32_t, 257> codes{};
  std::uint32_t code = 0;
  int length = total > 0 ? lengths[0] : 0;
  // One code of length 2 and two of length 3 give 00, then 010 and 011.
  for (std::size_t p = 0; p < total;) {
    while (p < total && lengths[p] == length) codes[p++] = code++;
    // The next code must still fit the length: no code is all ones.
    if (code >= (1u << length)) return false;
    code <<= 1;
    ++length;
  }
  maxCode_.fill(-1);
  valueOffset_.fill(0);
  std::size_t p = 0;
  for (int l = 1; l <= 16; ++l) {
    if (counts[l] == 0) continue;
    // In that example length 3 starts at index 1 with code 2: the offset is -1, and code 3 finds
    // symbols[2].
    valueOffset_[static_cast<std::size_t>(l)] = static_cast<std::int32_t>(p) - static_cast<std::int32_t>(codes[p]);
    p += counts[l];
    maxCode_[static_cast<std::size_t>(l)] = static_cast<std::int32_t>(codes[p - 1]);
  }
  symbols_ = {};
  for (std::size_t i = 0; i < total; ++i) symbols_[i] = symbols[i];
  fast_.fill(0);
  for (std::size_t i = 0; i < total && lengths[i] <= kLookBits; ++i) {
    const int spare = kLookBits - lengths[i];
    // Each index that begins with the code gets its entry: 010 fills 128 to 191.
    const std::uint32_t first = codes[i] << spare;
    for (std::uint32_t j = 0; j < (1u << spare); ++j)
      fast_[first + j] = static_cast<std::uint16_t>((lengths[i] << 8) | symbols[i]);
  }
  for (std::uint32_t look = 0; look < (1u << kLookBits); ++look) {
    combined_[look] = {};
    const std::uint16_t entry = fast_[look];
    if (entry == 0) continue;
    const int codeBits = entry >> 8;
    const int symbol = entry & 0xFF;
    const int size = symbol & 15;
    if (codeBits + size > kLookBits) continue;
    // After a 3-bit code, size 2 shifts by 4; extra bits 01 then give 1 - 3 = -2.
    const std::uint32_t extra = (look >> (kLookBits - codeBits - size)) & ((1u << size) - 1);
    combined_[look] = {static_cast<std::uint8_t>(codeBits + size), static_cast<std::uint8_t>(symbol),
                       static_cast<std::int16_t>(size != 0 ? Extend(extra, size) : 0)};
  }
  return true;
}

}  // namespace gp::jpeg
