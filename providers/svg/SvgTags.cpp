/*
 * Both functions make one forward pass: the tag walk hops from '<' to '<' with a shared cursor
 * that ReadTag leaves past each tag, and the list reader alternates separators, number and unit.
 */
#include "providers/svg/SvgTags.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "providers/svg/SvgReferences.h"

namespace gp {

using svg::IsSpace;

void ForEachTag(std::string_view document, const std::function<void(const svg::Tag&)>& visit) {
  svg::Cursor in(document);
  for (;;) {
    const std::string_view rest = in.Rest();
    const std::size_t open = rest.find('<');
    if (open == std::string_view::npos) return;
    in.Skip(open);
    if (in.StartsWith("<!--")) {
      in.SkipPast("-->");
    } else if (in.StartsWith("<![CDATA[")) {
      in.SkipPast("]]>");
    } else {
      // An XML declaration or a DOCTYPE lands here too, and reaches visit with an empty name and
      // wellFormed false.
      visit(svg::ReadTag(in));
    }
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
    // from_chars accepts a leading '-' but not '+'.
    if (*p == '+') ++p;
    double value = 0;
    const auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc() || next == p) {
      // A number too large for a double, such as 1e999, also ends here.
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
