// How many dashes cairo would cut a document's dashed strokes into, estimated from the markup:
// cairo keeps every dash of a stroke as polygons before it fills them, so a dash pattern of a
// tenth of a unit on a circle of ten million units takes the better part of a gigabyte.
#pragma once

#include <string_view>

namespace gp {

inline constexpr double kMaxDashes = 1e6;

// The length of every shape in the document (an upper bound for paths and polylines, whose
// coordinates are summed) over the shortest dash pattern any stroke-dasharray in it gives;
// 0 when nothing is dashed.
double DashCount(std::string_view document);

}  // namespace gp
