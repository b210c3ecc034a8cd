// The prolog of an SVG document (declaration, instructions, comments, a DOCTYPE with its
// internal subset) up to the root start tag, read with the family's tokenizer: what the
// recogniser (SvgSniff.cpp) and the screening (SvgScreening.cpp) share. Private to the SVG family.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>

#include "providers/svg/SvgSniff.h"
#include "providers/svg/SvgTokenizer.h"

namespace gp::svg {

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
