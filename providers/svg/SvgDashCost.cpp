#include "providers/svg/SvgDashCost.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "providers/svg/SvgTags.h"

namespace gp {
namespace {

// Every stroke-dasharray in attributes, style attributes and style sheets (it is inherited,
// so any of them may dash any shape): the shortest period, infinity when none dashes.
double ShortestDashPeriod(std::string_view document) {
  double shortest = std::numeric_limits<double>::infinity();
  constexpr std::string_view kName = "stroke-dasharray";
  for (std::size_t at = document.find(kName); at != std::string_view::npos; at = document.find(kName, at + 1)) {
    std::size_t i = at + kName.size();
    while (i < document.size() && std::isspace(static_cast<unsigned char>(document[i]))) ++i;
    if (i >= document.size() || (document[i] != '=' && document[i] != ':')) continue;
    ++i;
    while (i < document.size() &&
           (std::isspace(static_cast<unsigned char>(document[i])) || document[i] == '"' || document[i] == '\'')) {
      ++i;
    }
    const std::size_t end = document.find_first_of(";\"'}<>!", i);
    const std::vector<double> dashes = NumberList(document.substr(i, end == std::string_view::npos ? end : end - i));
    // A list with a negative value or no number is invalid, and draws solid.
    if (dashes.empty() || std::any_of(dashes.begin(), dashes.end(), [](double d) { return !(d >= 0); })) continue;
    double period = 0;
    for (const double dash : dashes) period += dash;
    if (dashes.size() % 2 != 0) period *= 2;
    if (period > 0) shortest = std::min(shortest, period);
  }
  return shortest;
}

// Twice the sum of the magnitudes of the numbers in path data or a points list: no segment,
// line or curve (inside its control polygon), relative or absolute, is longer.
double CoordinateBound(std::optional<std::string_view> data) {
  if (!data) return 0;
  double sum = 0;
  const char* p = data->data();
  const char* end = p + data->size();
  while (p < end) {
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.') {
      ++p;
      continue;
    }
    double value = 0;
    const auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc() || next == p) {
      ++p;
      continue;
    }
    sum += std::abs(value);
    p = next;
  }
  return 2 * sum;
}

double First(const svg::Tag& tag, std::string_view attribute) {
  const std::vector<double> values = NumberList(tag.Value(attribute));
  return values.empty() ? 0 : std::abs(values[0]);
}

double ShapeLength(const svg::Tag& tag) {
  const std::string_view name = tag.Local();
  double length = First(tag, "pathLength");  // dashes are measured along it when it is given
  if (name == "circle") length += 2 * std::numbers::pi * First(tag, "r");
  if (name == "ellipse") length += 2 * std::numbers::pi * std::max(First(tag, "rx"), First(tag, "ry"));
  if (name == "rect") length += 2 * (First(tag, "width") + First(tag, "height"));
  if (name == "line") {
    length += std::abs(First(tag, "x2") - First(tag, "x1")) + std::abs(First(tag, "y2") - First(tag, "y1"));
    length += First(tag, "x1") + First(tag, "x2") + First(tag, "y1") + First(tag, "y2");
  }
  if (name == "path") length += CoordinateBound(tag.Value("d"));
  if (name == "polyline" || name == "polygon") length += CoordinateBound(tag.Value("points"));
  return length;
}

}  // namespace

double DashCount(std::string_view document) {
  const double period = ShortestDashPeriod(document);
  if (!std::isfinite(period)) return 0;
  double length = 0;
  ForEachTag(document, [&](const svg::Tag& tag) {
    if (!tag.closing) length += ShapeLength(tag);
  });
  const double dashes = length / period;
  return std::isnan(dashes) ? std::numeric_limits<double>::infinity() : dashes;
}

}  // namespace gp
