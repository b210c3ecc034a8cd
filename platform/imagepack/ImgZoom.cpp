/*
 * Zoom arithmetic without any state, all in percent: steps for the wheel and the keyboard, the
 * zoom that fits a picture, and the size of a zoomed side.
 */
#include "platform/imagepack/ImgZoom.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace imgzoom {
namespace {

constexpr double kMaxZoomedSide = 1 << 30;
constexpr std::array<double, 13> kPresetZooms{1, 5, 10, 25, 33, 50, 75, 100, 150, 200, 300, 400, 500};
constexpr double kPresetStepAbove500 = 250;

}  // namespace

// About 8 percent of the current zoom in whole numbers, at least 1: 100 gives 8, 10 gives 1.
double WheelStep(double zoom) { return std::max(1.0, std::nearbyint(zoom * 8.0 / 100.0)); }

double NextPresetZoom(double zoom, bool larger) {
  const double last = kPresetZooms.back();
  if (larger) {
    for (double preset : kPresetZooms)
      if (preset > zoom) return preset;
    // Beyond the table the stops lie 250 apart: both 500 and 600 go to 750.
    return last + kPresetStepAbove500 * (std::floor((zoom - last) / kPresetStepAbove500) + 1);
  }
  // Taking the ceiling minus one always moves down: 800 goes to 750, 750 to 500.
  if (zoom > last) return last + kPresetStepAbove500 * (std::ceil((zoom - last) / kPresetStepAbove500) - 1);
  for (auto it = kPresetZooms.rbegin(); it != kPresetZooms.rend(); ++it)
    if (*it < zoom) return *it;
  return kMinZoom;
}

double FitZoom(double pictureWidth, double pictureHeight, double roomWidth, double roomHeight) {
  if (pictureWidth <= roomWidth && pictureHeight <= roomHeight) return 100;
  // The tighter axis decides: 2000 x 1000 in 1000 x 800 gives 50.
  return std::min(roomWidth / pictureWidth, roomHeight / pictureHeight) * 100;
}

int ZoomedSide(int pixels, double zoom) {
  if (pixels <= 0) return 0;
  // Clamped while still a double, so the cast cannot overflow and a picture never shrinks to
  // nothing.
  return static_cast<int>(std::clamp(std::round(pixels * zoom / 100.0), 1.0, kMaxZoomedSide));
}

}  // namespace imgzoom
