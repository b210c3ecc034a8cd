// The view's zoom policy, without Qt: the wheel's step, the keyboard's preset levels, the zoom
// that fits a large picture, and the zoomed size of a side.
#pragma once

namespace imgzoom {

constexpr double kMinZoom = 1.0;

// One wheel notch from zoom: 8 % of it, halves to even, at least one point.
double WheelStep(double zoom);
// The next preset level above or below zoom: 1, 5, 10, 25, 33, 50, 75, 100, 150, every 100 up to
// 500, then every 250; never below kMinZoom.
double NextPresetZoom(double zoom, bool larger);
// The zoom that shows a picture larger than the room whole; 100 when it already fits.
double FitZoom(double pictureWidth, double pictureHeight, double roomWidth, double roomHeight);
// Pixels of a side of the given length at zoom; at least 1 for a non-empty side, and bounded
// so that sizes and scroll ranges stay within int however far the zoom goes.
int ZoomedSide(int pixels, double zoom);

}  // namespace imgzoom
