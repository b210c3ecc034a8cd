// Screening an SVG document before librsvg sees it: what it would cost to parse and draw, and
// what other files it names. Runs in the SVG module only, on the whole (inflated) document.
#pragma once

#include <cstdint>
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

// Every reference to another file: href values (image, use, xi:include) and CSS url(...),
// except fragment (#) and data: ones, as written in the document.
std::vector<std::string> ExternalReferences(std::span<const std::uint8_t> document);

}  // namespace gp
