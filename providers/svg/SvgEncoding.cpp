/*
 * Recognises UTF-16 by its first bytes and rewrites it as UTF-8. One prefix check gives both the
 * byte order and the offset of the first character; the yes-or-no test and the conversion share
 * it, so they cannot disagree about a text. The conversion joins surrogate pairs, passes each code
 * point to the UTF-8 encoder, and cuts off the XML declaration last.
 */
#include "providers/svg/SvgEncoding.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace gp {
namespace {

enum class Order { kLittle, kBig };

// The XML declaration at the start, as far as "?>"; text after it starts with anything but
// a name character ("<?xml-stylesheet" is another instruction).
std::string WithoutXmlDeclaration(std::string text) {
  // The size test keeps text[5] in range when the text is exactly "<?xml".
  if (!text.starts_with("<?xml") || text.size() < 6) return text;
  const char after = text[5];
  if (after != ' ' && after != '\t' && after != '\r' && after != '\n' && after != '?') return text;
  const std::size_t end = text.find("?>");
  if (end == std::string::npos) return text;
  text.erase(0, end + 2);
  return text;
}

// The byte order the text starts with, and where its first character is; nullopt when it is
// no UTF-16.
struct Start {
  Order order;
  // 2 steps over a byte order mark; 0 keeps the "<?", which is part of the text.
  std::size_t at;
};
std::optional<Start> Utf16Start(std::span<const std::uint8_t> text) {
  const auto starts = [&](std::initializer_list<std::uint8_t> prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
  };
  if (starts({0xFF, 0xFE})) return Start{Order::kLittle, 2};
  if (starts({0xFE, 0xFF})) return Start{Order::kBig, 2};
  if (starts({'<', 0, '?', 0})) return Start{Order::kLittle, 0};
  if (starts({0, '<', 0, '?'})) return Start{Order::kBig, 0};
  return std::nullopt;
}

}  // namespace

void AppendUtf8(std::uint32_t code, std::string& out) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // U+00E9 gives 0xC3 0xA9: the top five bits go in the lead byte, the low six in the next.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsUtf16(std::span<const std::uint8_t> text) { return Utf16Start(text).has_value(); }

std::optional<std::string> Utf16AsUtf8(std::span<const std::uint8_t> text, std::size_t maxBytes) {
  const std::optional<Start> start = Utf16Start(text);
  if (!start) return std::nullopt;
  const Order order = start->order;
  std::size_t at = start->at;
  // Reads two bytes, so callers make sure that i + 1 is inside the text.
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    return order == Order::kLittle ? std::uint32_t{text[i]} | std::uint32_t{text[i + 1]} << 8
                                   : std::uint32_t{text[i]} << 8 | std::uint32_t{text[i + 1]};
  };
  std::string out;
  // Only a first guess: ASCII needs half of it, while units from U+0800 up take three bytes for
  // two and may make the string grow.
  out.reserve(std::min(maxBytes, text.size()));
  for (; at + 1 < text.size(); at += 2) {
    std::uint32_t code = unit(at);
    if (code >= 0xD800 && code <= 0xDBFF && at + 3 < text.size()) {
      const std::uint32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step below skips the
        // low half, which the loop would otherwise read as unpaired.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    AppendUtf8(code, out);
    // Tested after each character, so out passes the cap by at most four bytes. The XML
    // declaration still counts here.
    if (out.size() > maxBytes) return std::nullopt;
  }
  return WithoutXmlDeclaration(std::move(out));
}

}  // namespace gp
