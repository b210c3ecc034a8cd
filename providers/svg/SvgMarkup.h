// Reading SVG markup without an XML parser: the pieces the recogniser (SvgSniff.cpp) and the
// safety screening (SvgScreening.cpp) share. Private to the SVG family.
#pragma once

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "providers/svg/SvgSniff.h"

namespace gp::svg {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Close enough to XML's Name production for sniffing; bytes above ASCII are UTF-8 letters.
inline bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_' ||
         u == ':' || u == '.' || u >= 0x80;
}

inline std::string_view LocalName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  std::string_view Rest() const { return text_.substr(pos_); }
  bool StartsWith(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }
  void Skip(std::size_t count) { pos_ = std::min(pos_ + count, text_.size()); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
  }
  // Moves just past the next `end`; false (at the end) when the text stops first.
  bool SkipPast(std::string_view end) {
    const auto found = text_.find(end, pos_);
    pos_ = found == std::string_view::npos ? text_.size() : found + end.size();
    return found != std::string_view::npos;
  }
  std::string_view Name() {
    const std::size_t start = pos_;
    while (!AtEnd() && IsNameChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // At a quote: moves past the matching one.
  bool SkipQuoted() {
    const char quote = Peek();
    Skip(1);
    return SkipPast(std::string_view(&quote, 1));
  }
  std::optional<std::string_view> Quoted() {
    const std::size_t start = pos_ + 1;
    if (!SkipQuoted()) return std::nullopt;
    return text_.substr(start, pos_ - 1 - start);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

enum class Doctype { kComplete, kCutOff, kMalformed };

// General entities declared in the internal subset, name to replacement text.
using EntityTable = std::unordered_map<std::string_view, std::string_view>;

// From just after "<!DOCTYPE" to just past its closing '>', recording the internal general
// entities it declares.
Doctype SkipDoctype(Cursor& in, EntityTable& entities);

// Moves through the prolog to the root start tag and reads it; nullopt when the root is not svg,
// or when the text ends before it shows (then cutOff, where given, is set).
std::optional<SvgRootTag> ReadProlog(Cursor& in, EntityTable& entities, bool* cutOff = nullptr);

}  // namespace gp::svg
