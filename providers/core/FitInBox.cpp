/*
 * Scales a source size to fit a box, keeping its proportions.
 */
#include <algorithm>
#include <cmath>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

FittedSize FitInBox(double sourceWidth, double sourceHeight, Box box, bool allowEnlarge) {
  // The negated comparisons also turn away NaN sizes.
  if (!(sourceWidth > 0) || !(sourceHeight > 0) || box.width <= 0 || box.height <= 0) return {};
  double scale = std::min(box.width / sourceWidth, box.height / sourceHeight);
  if (!allowEnlarge) scale = std::min(scale, 1.0);
  const auto side = [scale](double source, int limit) {
    const double wanted = std::round(source * scale);
    // A 10000x10 source in a 256x256 box scales to 256x0.256, which rounds to 0 and is raised to
    // 1.
    return static_cast<int>(std::clamp(wanted, 1.0, static_cast<double>(limit)));
  };
  return {side(sourceWidth, box.width), side(sourceHeight, box.height)};
}

}  // namespace gp
