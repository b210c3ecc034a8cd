#include "providers/svg/SvgTags.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "providers/svg/SvgReferences.h"

namespace gp {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u == '-' || u == '_' || u == ':' || u == '.' || u >= 0x80;
}

std::string_view LocalName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Reads the tag starting at text[at] == '<'; moves at past it.
Tag ReadTag(std::string_view text, std::size_t& at) {
  Tag tag;
  std::size_t i = at + 1;
  tag.closing = i < text.size() && text[i] == '/';
  if (tag.closing) ++i;
  const std::size_t nameStart = i;
  while (i < text.size() && IsNameChar(text[i])) ++i;
  tag.name = LocalName(text.substr(nameStart, i - nameStart));
  while (i < text.size() && text[i] != '>') {
    if (!IsNameChar(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    const std::string_view name = LocalName(text.substr(start, i - start));
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    const std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) break;
    tag.attributes.emplace_back(name, text.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  at = i;
  return tag;
}

}  // namespace

void ForEachTag(std::string_view document, const std::function<void(const Tag&)>& visit) {
  for (std::size_t at = document.find('<'); at != std::string_view::npos; at = document.find('<', at)) {
    const std::string_view rest = document.substr(at);
    if (rest.starts_with("<!--") || rest.starts_with("<![CDATA[")) {
      const std::size_t end = document.find(rest[1] == '-' ? "-->" : "]]>", at);
      at = end == std::string_view::npos ? document.size() : end + 3;
      continue;
    }
    visit(ReadTag(document, at));
  }
}

std::vector<double> NumberList(std::optional<std::string_view> raw) {
  std::vector<double> numbers;
  if (!raw) return numbers;
  const std::string text = DecodeXmlText(*raw).value_or(std::string(*raw));
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    while (p < end && (IsSpace(*p) || *p == ',')) ++p;
    if (p == end) break;
    if (*p == '+') ++p;
    double value = 0;
    const auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc() || next == p) {
      numbers.push_back(std::nan(""));
      break;
    }
    numbers.push_back(value);
    p = next;
    while (p < end && (std::isalpha(static_cast<unsigned char>(*p)) || *p == '%')) ++p;
  }
  return numbers;
}

}  // namespace gp
