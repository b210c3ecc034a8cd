// What a document's filters cost to draw, estimated from their markup before librsvg draws
// them: librsvg cannot be stopped once it draws, and a turbulence with a huge octave count, a
// large convolution kernel or a wide morphology keeps it busy for minutes or hours.
#pragma once

#include <cstdint>
#include <string_view>

namespace gp {

// How the document's user units map to the pixels the thumbnail is drawn at.
struct FilterScale {
  double pixelsPerUnit = 1;  // device pixels a user unit covers
  double documentSide = 1;   // the larger side of the document, in user units
  std::uint64_t outputPixels = 0;
};

// Passes on filter primitives, each weighed by the work a pixel of it takes (kernel area,
// octaves, morphology window) times the pixels of the drawing.
inline constexpr std::uint64_t kMaxFilterPrimitives = 200;
inline constexpr double kMaxFilterWork = 1e9;

// The estimated pixel operations of every filter primitive in the document, as if each were
// drawn over the whole thumbnail once; infinity past kMaxFilterPrimitives primitives or with
// values that are not finite numbers.
double FilterWork(std::string_view document, const FilterScale& scale);

}  // namespace gp
