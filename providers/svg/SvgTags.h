// Walking the start and end tags of an SVG document without building it: enough for the
// checks that weigh a document before librsvg draws it.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "providers/svg/SvgTokenizer.h"

namespace gp {

// Calls visit for every start and end tag, in order (as the tokenizer reads them, well-formed
// or not: a check must not miss what it cannot read cleanly), skipping comments and CDATA
// sections.
void ForEachTag(std::string_view document, const std::function<void(const svg::Tag&)>& visit);

// The numbers of a list such as "3", "2 5", "2,5" or "4px 2": units after a number are
// skipped; a value that is no number ends the list with NaN. Character references are decoded.
std::vector<double> NumberList(std::optional<std::string_view> raw);

}  // namespace gp
