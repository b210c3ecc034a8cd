#include "providers/video/VideoDisplay.h"

#include <cmath>

extern "C" {
#include <libavutil/display.h>
}

namespace gp {

Orientation OrientationFromDisplayMatrix(std::span<const std::int32_t, 9> matrix) {
  const double rotation = av_display_rotation_get(matrix.data());  // anticlockwise degrees
  if (std::isnan(rotation)) return Orientation::kNormal;
  // Clockwise quarter turns needed for display, 0-3.
  const long quarter = std::lround(-rotation / 90.0);
  const int turns = static_cast<int>(((quarter % 4) + 4) % 4);
  // A mirrored matrix reads as a rotation plus a flip; the sign of the entries FFmpeg leaves
  // unrotated tells which flip (the same reading as ffmpeg's own autorotation).
  const bool flipped =
      (static_cast<std::int64_t>(matrix[0]) * matrix[4] - static_cast<std::int64_t>(matrix[1]) * matrix[3]) < 0;
  switch (turns) {
    case 1: return flipped ? Orientation::kTranspose : Orientation::kRotate90;
    case 2: return flipped ? Orientation::kMirrorHorizontal : Orientation::kRotate180;
    case 3: return flipped ? Orientation::kTransverse : Orientation::kRotate270;
    default: return flipped ? Orientation::kMirrorVertical : Orientation::kNormal;
  }
}

DisplaySize DisplayedFrameSize(int codedWidth, int codedHeight, double sampleAspect, Orientation orientation) {
  if (!(sampleAspect >= 0.01 && sampleAspect <= 100.0)) sampleAspect = 1.0;
  const double width = codedWidth * sampleAspect;
  const double height = codedHeight;
  return SwapsSides(orientation) ? DisplaySize{height, width} : DisplaySize{width, height};
}

StoredTarget FitStoredFrame(int codedWidth, int codedHeight, double sampleAspect, Orientation orientation, Box box) {
  const DisplaySize display = DisplayedFrameSize(codedWidth, codedHeight, sampleAspect, orientation);
  const bool swap = SwapsSides(orientation);
  const FittedSize fitted = FitInBox(display.width, display.height, box, false);
  return swap ? StoredTarget{fitted.height, fitted.width} : StoredTarget{fitted.width, fitted.height};
}

}  // namespace gp
