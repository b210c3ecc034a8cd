// Text-to-integer conversion and its error, as the component library's run time has them.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// Raised by StrToInt; its message is "'<text>' is not a valid integer value".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepts leading spaces, an optional sign, then decimal digits, or hexadecimal digits after
// "$", "x" or "0x" (x in either case; at most eight, read as a 32-bit pattern). A decimal value
// must fit a signed 32-bit integer. Anything else raises EConvertError naming the text.
std::int32_t StrToInt(const std::string& text);
// The same without raising.
std::optional<std::int32_t> TryStrToInt(const std::string& text);
