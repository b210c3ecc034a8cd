// EXIF-style orientation (1-8) applied to a finished picture, as display rotation and mirroring.
#pragma once

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// EXIF Orientation tag values; anything outside 1-8 (0 included) reads as 1.
enum class Orientation : int {
  kNormal = 1,
  kMirrorHorizontal = 2,
  kRotate180 = 3,
  kMirrorVertical = 4,
  kTranspose = 5,   // mirror horizontally, then turn 90 degrees anticlockwise
  kRotate90 = 6,    // turn 90 degrees clockwise to display
  kTransverse = 7,  // mirror horizontally, then turn 90 degrees clockwise
  kRotate270 = 8,   // turn 90 degrees anticlockwise to display
};

Orientation OrientationFromExif(int value);
// True where the displayed picture has width and height swapped.
bool SwapsSides(Orientation orientation);
// Returns the picture as it is to be displayed.
Picture ApplyOrientation(const Picture& stored, Orientation orientation);

}  // namespace gp
