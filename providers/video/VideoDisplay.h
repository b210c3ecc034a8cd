// How a decoded video frame is meant to be displayed: the container's display matrix as one of
// the EXIF-style orientations, and the sample aspect ratio as a display size.
#pragma once

#include <cstdint>
#include <span>

#include "providers/core/Orientation.h"
#include "providers/core/ThumbnailProvider.h"

namespace gp {

// The 3x3 display matrix of MP4/MOV track headers (FFmpeg's layout: 16.16 fixed point, the
// last column 2.30). Angles between quadrants go to the nearest quarter turn.
Orientation OrientationFromDisplayMatrix(std::span<const std::int32_t, 9> matrix);

// The size of the picture in the stored (unrotated) orientation that ApplyOrientation turns into
// exactly the fitted display size. sampleAspect <= 0 or absurd values read as square pixels.
struct StoredTarget {
  int width = 0;
  int height = 0;
};
// The frame's size as displayed: pixel aspect applied, sides swapped by a quarter turn.
struct DisplaySize {
  double width = 0;
  double height = 0;
};
DisplaySize DisplayedFrameSize(int codedWidth, int codedHeight, double sampleAspect, Orientation orientation);
StoredTarget FitStoredFrame(int codedWidth, int codedHeight, double sampleAspect, Orientation orientation, Box box);

}  // namespace gp
