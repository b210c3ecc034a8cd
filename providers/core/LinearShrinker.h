// Shrinks a picture of linear light (float RGBA, scene-referred, any range) that arrives row by
// row, by the exact area average in premultiplied alpha, and tone-maps the result for display.
// Light must be averaged before it is tone-mapped: a bright highlight averaged after the curve
// would count for far less than it shines.
#pragma once

#include <cstdint>
#include <vector>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

class LinearShrinker {
 public:
  // Shrinks only: dstWidth <= srcWidth, dstHeight <= srcHeight, all at least 1.
  LinearShrinker(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

  // The next source row: srcWidth pixels of red, green, blue (BT.709 primaries, 1.0 at SDR white)
  // and straight alpha 0..1. Rows past the source height are ignored; NaN counts as 0.
  void PushRow(const float* rgba);

  // The shrunk picture tone-mapped to sRGB by SdrToneMap with its own brightest level as the
  // peak (between 1 and kMaxPeak), BGRA with straight alpha. Rows never pushed are transparent.
  Picture Finish() const;

  // Brighter light than this many times SDR white clips (a few specular highlights in a scene).
  static constexpr double kMaxPeak = 16.0;

 private:
  struct Span {
    int first;            // the destination column or row the source one falls in first
    double firstWeight;   // its share there
    double secondWeight;  // and in the next one (0 when it falls in one only)
  };
  static std::vector<Span> Spans(int src, int dst);

  int srcWidth_, srcHeight_, dstWidth_, dstHeight_;
  std::vector<Span> columns_, rows_;
  std::vector<double> sums_;  // premultiplied red, green, blue, then alpha, then area, a pixel
  int rowsPushed_ = 0;
};

}  // namespace gp
