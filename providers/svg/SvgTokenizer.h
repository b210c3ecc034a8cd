// The one reading of SVG markup without an XML parser, with XML 1.0's rules for white space and
// names, that every reader of ours shares: the recogniser, the screening before librsvg, the
// weighing of filters and dashes, the reference check and the splitter that draws on threads.
// Private to the SVG family.
#pragma once

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace gp::svg {

// XML's S: space, tab, carriage return and line feed (not form feed or vertical tab).
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// XML's NameStartChar for ASCII (letters, '_' and ':'); every byte from 0x80 counts, being part
// of a UTF-8 character, which XML allows in names but for a few that no drawing uses.
constexpr bool IsNameStartChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

// XML's NameChar: a NameStartChar, a digit, '-' or '.'.
constexpr bool IsNameChar(char c) { return IsNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The part of a qualified name after its prefix ("xlink:href" -> "href").
constexpr std::string_view LocalName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  std::size_t Position() const { return pos_; }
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
  // An XML Name here, moving past it; empty (not moving) when none starts here.
  std::string_view Name() {
    const std::size_t start = pos_;
    if (AtEnd() || !IsNameStartChar(text_[pos_])) return {};
    while (!AtEnd() && IsNameChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // At a quote: moves past the matching one; false (at the end) when there is none.
  bool SkipQuoted() {
    const char quote = Peek();
    Skip(1);
    return SkipPast(std::string_view(&quote, 1));
  }
  // At a quote: what lies between it and the matching one.
  std::optional<std::string_view> Quoted() {
    const std::size_t start = pos_ + 1;
    if (!SkipQuoted()) return std::nullopt;
    return text_.substr(start, pos_ - 1 - start);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Attribute {
  std::string_view name;   // qualified, as written
  std::string_view value;  // raw: references not replaced
};

struct Tag {
  std::string_view name;  // qualified, as written; empty when no XML Name follows '<'
  std::vector<Attribute> attributes;
  bool closing = false;      // </name>
  bool selfClosing = false;  // <name ... />
  // False when the tag broke XML's rules (a character that is no part of name = 'value', no
  // space between attributes, '<' in a value, attributes on an end tag) or the text ended in
  // it: what was skipped is lost to the reader, which librsvg's parser would refuse anyway.
  bool wellFormed = true;

  std::string_view Local() const { return LocalName(name); }
  // The raw value of the first attribute with this local name (any prefix).
  std::optional<std::string_view> Value(std::string_view localName) const {
    for (const svg::Attribute& attribute : attributes) {
      if (LocalName(attribute.name) == localName) return attribute.value;
    }
    return std::nullopt;
  }
};

// At '<' of a start or end tag: reads it and moves just past its '>' (or to the end of the
// text). Quoted values are read whole, so a '>' inside one does not end the tag; what does not
// read as an attribute is stepped over, one character at a time, and the tag is not wellFormed.
Tag ReadTag(Cursor& in);

}  // namespace gp::svg
