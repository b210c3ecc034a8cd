// Reading the start and end tags of an SVG document without building it: enough for the
// checks that weigh a document before librsvg draws it.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace gp {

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

// Calls visit for every start and end tag, in order, skipping comments and CDATA sections.
void ForEachTag(std::string_view document, const std::function<void(const Tag&)>& visit);

// The numbers of a list such as "3", "2 5", "2,5" or "4px 2": units after a number are
// skipped; a value that is no number ends the list with NaN. Character references are decoded.
std::vector<double> NumberList(std::optional<std::string_view> raw);

}  // namespace gp
