#include "providers/svg/SvgFilterCost.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "providers/svg/SvgReferences.h"
#include "providers/svg/SvgTags.h"

namespace gp {
namespace {

constexpr double kInfinite = std::numeric_limits<double>::infinity();
// A filter region reaches 10 % beyond its element on every side by default.
constexpr double kRegionArea = 1.2 * 1.2;

// Two values of a "number-optional-number" attribute, the second defaulting to the first.
std::pair<double, double> Pair(std::optional<std::string_view> raw, double fallback) {
  const std::vector<double> numbers = NumberList(raw);
  const double first = numbers.empty() ? fallback : numbers[0];
  return {first, numbers.size() > 1 ? numbers[1] : first};
}

// Work a pixel of the primitive takes, in units of a simple pass over a pixel.
double WorkPerPixel(const svg::Tag& tag, double pixelsPerUnit) {
  const std::string_view name = tag.Local();
  if (name == "feMorphology") {
    const auto [rx, ry] = Pair(tag.Value("radius"), 0);
    return (2 * std::abs(rx) * pixelsPerUnit + 1) * (2 * std::abs(ry) * pixelsPerUnit + 1);
  }
  if (name == "feGaussianBlur") {
    // Wide blurs are three box passes an axis; narrow ones a kernel of about six deviations.
    const auto [sx, sy] = Pair(tag.Value("stdDeviation"), 0);
    const auto axis = [pixelsPerUnit](double deviation) {
      const double pixels = std::abs(deviation) * pixelsPerUnit;
      return pixels < 2 ? 6 * pixels + 1 : 3;
    };
    return axis(sx) + axis(sy);
  }
  if (name == "feConvolveMatrix") {
    const auto [ox, oy] = Pair(tag.Value("order"), 3);
    return std::abs(ox) * std::abs(oy);
  }
  if (name == "feTurbulence") {
    const std::vector<double> octaves = NumberList(tag.Value("numOctaves"));
    return 4 * std::max(1.0, octaves.empty() ? 1.0 : octaves[0]);
  }
  if (name == "feDiffuseLighting" || name == "feSpecularLighting") return 10;
  return 2;
}

bool IsPrimitive(std::string_view name) {
  // Transfer functions, merge inputs and light sources are parts of their primitive.
  return name.starts_with("fe") && !name.starts_with("feFunc") && name != "feMergeNode" && name != "feDistantLight" &&
         name != "fePointLight" && name != "feSpotLight";
}

}  // namespace

double FilterWork(std::string_view document, const FilterScale& scale) {
  double work = 0;
  std::uint64_t primitives = 0;
  bool boundingBoxUnits = false;  // primitiveUnits of the filter we are in
  const double regionPixels = static_cast<double>(scale.outputPixels) * kRegionArea;
  bool tooMany = false;
  ForEachTag(document, [&](const svg::Tag& tag) {
    if (tag.Local() == "filter" && !tag.closing) {
      boundingBoxUnits = tag.Value("primitiveUnits") == "objectBoundingBox";
    }
    if (tag.closing || !IsPrimitive(tag.Local())) return;
    tooMany = tooMany || ++primitives > kMaxFilterPrimitives;
    // Fractions of the element's box: at most the whole document.
    const double pixelsPerUnit = scale.pixelsPerUnit * (boundingBoxUnits ? scale.documentSide : 1);
    work += WorkPerPixel(tag, pixelsPerUnit) * regionPixels;
  });
  if (tooMany) return kInfinite;
  return std::isfinite(work) ? work : kInfinite;
}

}  // namespace gp
