/*
 * Turns text into a signed 32-bit integer in one left-to-right pass: spaces, sign, hexadecimal
 * prefix, digits. StrToInt only wraps TryStrToInt and throws where that returns nothing.
 */
#include "platform/vcl/SysUtils.h"

#include <cctype>

std::optional<std::int32_t> TryStrToInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Refuses text without a digit, such as "", "-" or "0x".
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  int digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    const auto c = static_cast<unsigned char>(text[i]);
    int digit;
    if (std::isdigit(c))
      digit = c - '0';
    else if (hex && std::isxdigit(c))
      digit = std::tolower(c) - 'a' + 10;
    else
      return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    // Here digits counts those before the current one, so a ninth hexadecimal digit fails. The
    // decimal limit admits 2147483648 for the negative case and stops long before 64 bits
    // overflow.
    if (hex ? digits >= 8 : value > 0x80000000ull) return std::nullopt;
  }
  if (hex) {
    // Eight hex digits are a 32-bit pattern: $FFFFFFFF is -1.
    const auto pattern = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    // Negating as unsigned wraps instead of overflowing: "-$1" gives -1, "-$80000000" stays
    // INT32_MIN.
    return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(pattern)) : pattern;
  }
  // 2147483648 has no positive 32-bit form to negate, so it is mapped directly.
  if (negative) return value == 0x80000000ull ? INT32_MIN : -static_cast<std::int32_t>(value);
  if (value > 0x7FFFFFFFull) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t StrToInt(const std::string& text) {
  if (const auto value = TryStrToInt(text)) return *value;
  throw EConvertError("'" + text + "' is not a valid integer value");
}
