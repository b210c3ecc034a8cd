// Area averaging for pixels that arrive out of order, such as the passes of an interlaced PNG:
// each source pixel is added, with its coverage, into the output pixels it falls in, so the
// result is the same exact box filter as the Downscaler's without holding the source whole.
#pragma once

#include <cstdint>
#include <vector>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

class ScatterDownscaler {
 public:
  // dstWidth and dstHeight are the fitted size: at most the source size, at least 1.
  ScatterDownscaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

  // Adds the pixels x0, x0 + dx, ... of source row y from a full-width row of straight RGBA.
  void AddRow(int y, const std::uint8_t* rgba, int x0, int dx);
  // The same from a row of opaque RGB; adds exactly what AddRow adds for those pixels at alpha 255.
  void AddRgbRow(int y, const std::uint8_t* rgb, int x0, int dx);
  // Pixels never added count as fully transparent.
  Picture Finish() const;

 private:
  // Where one source pixel falls along an axis: first output index and the share of the
  // pixel in it; the rest of the pixel, if any, falls in the next one.
  struct Split {
    int first = 0;
    double share = 1;
  };
  static std::vector<Split> MakeSplits(int src, int dst);
  template <int kChannels>
  void Add(int y, const std::uint8_t* pixels, int x0, int dx);

  int dstWidth_, dstHeight_;
  double area_;  // source pixels under one output pixel
  std::vector<Split> columns_, rows_;
  std::vector<double> sums_;    // premultiplied red, green, blue and alpha, times coverage
  std::vector<double> across_;  // one source row summed into the output columns, and one spare
};

}  // namespace gp
