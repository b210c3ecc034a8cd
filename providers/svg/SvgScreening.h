// Screening an SVG document before librsvg sees it: what it would cost to parse and draw, and
// what other files it names. Runs in the SVG module only, on the whole (inflated) document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "providers/svg/SvgSniff.h"

namespace gp {

// True when a width or height attribute is a number of zero or less (in any unit): such a
// document has nothing to show, and librsvg reads a negative length as if it were absent.
bool DeclaresEmptySize(const SvgRootTag& root);

// How many bytes the references to entities declared in the internal subset add to the
// document once replaced, at most cap. The parser would build all of them in memory.
std::uint64_t EntityGrowth(std::span<const std::uint8_t> document, std::uint64_t cap);

// What drawing a document costs librsvg, roughly: each element is cascaded and drawn, and
// text is shaped and laid out at a cost per character that grows with the length of the run.
struct MarkupCounts {
  std::uint64_t elements = 0;
  // Characters in text elements, each run of n weighted 1 + n / 512.
  std::uint64_t textCost = 0;
};
MarkupCounts CountMarkup(std::span<const std::uint8_t> document);

// The document without its DOCTYPE, the general entities its internal subset declares replaced
// where they are used; nullopt when that would pass cap bytes, an entity never ends or the
// DOCTYPE is cut off. librsvg then never sees a declaration: libxml2 keeps every entity value
// it parses, and librsvg 2.54 frees none of them (a leak the size of the values per request),
// and our checks of references and costs see the text librsvg would.
std::optional<std::string> WithEntitiesExpanded(std::span<const std::uint8_t> document, std::size_t cap);

}  // namespace gp
