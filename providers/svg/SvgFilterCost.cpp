#include "providers/svg/SvgFilterCost.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "providers/svg/SvgReferences.h"

namespace gp {
namespace {

constexpr double kInfinite = std::numeric_limits<double>::infinity();
// A filter region reaches 10 % beyond its element on every side by default.
constexpr double kRegionArea = 1.2 * 1.2;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u == '-' || u == '_' || u == ':' || u == '.' || u >= 0x80;
}

std::string_view LocalName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct Tag {
  std::string_view name;  // local name
  bool closing = false;
  std::vector<std::pair<std::string_view, std::string_view>> attributes;  // local names, raw values

  std::optional<std::string_view> Attribute(std::string_view wanted) const {
    for (const auto& [key, value] : attributes) {
      if (key == wanted) return value;
    }
    return std::nullopt;
  }
};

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

// The numbers of a list such as "3", "2 5" or "2,5"; a value that is no number gives NaN.
std::vector<double> Numbers(std::optional<std::string_view> raw) {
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
  }
  return numbers;
}

// Two values of a "number-optional-number" attribute, the second defaulting to the first.
std::pair<double, double> Pair(std::optional<std::string_view> raw, double fallback) {
  const std::vector<double> numbers = Numbers(raw);
  const double first = numbers.empty() ? fallback : numbers[0];
  return {first, numbers.size() > 1 ? numbers[1] : first};
}

// Work a pixel of the primitive takes, in units of a simple pass over a pixel.
double WorkPerPixel(const Tag& tag, double pixelsPerUnit) {
  const std::string_view name = tag.name;
  if (name == "feMorphology") {
    const auto [rx, ry] = Pair(tag.Attribute("radius"), 0);
    return (2 * std::abs(rx) * pixelsPerUnit + 1) * (2 * std::abs(ry) * pixelsPerUnit + 1);
  }
  if (name == "feGaussianBlur") {
    // Wide blurs are three box passes an axis; narrow ones a kernel of about six deviations.
    const auto [sx, sy] = Pair(tag.Attribute("stdDeviation"), 0);
    const auto axis = [pixelsPerUnit](double deviation) {
      const double pixels = std::abs(deviation) * pixelsPerUnit;
      return pixels < 2 ? 6 * pixels + 1 : 3;
    };
    return axis(sx) + axis(sy);
  }
  if (name == "feConvolveMatrix") {
    const auto [ox, oy] = Pair(tag.Attribute("order"), 3);
    return std::abs(ox) * std::abs(oy);
  }
  if (name == "feTurbulence") {
    const std::vector<double> octaves = Numbers(tag.Attribute("numOctaves"));
    return 4 * std::max(1.0, octaves.empty() ? 1.0 : octaves[0]);
  }
  if (name == "feDiffuseLighting" || name == "feSpecularLighting") return 10;
  return 2;
}

bool IsPrimitive(std::string_view name) {
  // Transfer functions, merge inputs and light sources are parts of their primitive.
  return name.starts_with("fe") && !name.starts_with("feFunc") && name != "feMergeNode" &&
         name != "feDistantLight" && name != "fePointLight" && name != "feSpotLight";
}

}  // namespace

double FilterWork(std::string_view document, const FilterScale& scale) {
  double work = 0;
  std::uint64_t primitives = 0;
  bool boundingBoxUnits = false;  // primitiveUnits of the filter we are in
  const double regionPixels = static_cast<double>(scale.outputPixels) * kRegionArea;
  for (std::size_t at = document.find('<'); at != std::string_view::npos; at = document.find('<', at)) {
    const std::string_view rest = document.substr(at);
    if (rest.starts_with("<!--")) {
      const std::size_t end = document.find("-->", at);
      at = end == std::string_view::npos ? document.size() : end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = document.find("]]>", at);
      at = end == std::string_view::npos ? document.size() : end + 3;
      continue;
    }
    const Tag tag = ReadTag(document, at);
    if (tag.name == "filter" && !tag.closing) {
      boundingBoxUnits = tag.Attribute("primitiveUnits") == "objectBoundingBox";
    }
    if (tag.closing || !IsPrimitive(tag.name)) continue;
    if (++primitives > kMaxFilterPrimitives) return kInfinite;
    // Fractions of the element's box: at most the whole document.
    const double pixelsPerUnit = scale.pixelsPerUnit * (boundingBoxUnits ? scale.documentSide : 1);
    work += WorkPerPixel(tag, pixelsPerUnit) * regionPixels;
  }
  return std::isfinite(work) ? work : kInfinite;
}

}  // namespace gp
