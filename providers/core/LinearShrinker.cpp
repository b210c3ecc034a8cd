/*
 * Averages rows of linear light into a smaller picture. The constructor works out once how the
 * source columns and rows divide over the destination; PushRow adds its pixels, weighted by
 * covered area and alpha, to running sums; Finish divides those sums, finds the brightest result
 * and tone-maps with it. Rows must be pushed from top to bottom, since a counter alone decides
 * where each lands. No source row is kept.
 */
#include "providers/core/LinearShrinker.h"

#include <algorithm>
#include <cmath>

#include "providers/core/ToneMap.h"

namespace gp {
namespace {

constexpr int kSums = 5;

// Light as the sums take it: NaN none, infinities and absurd values at a bound far above any peak.
double Light(float value) {
  if (std::isnan(value)) return 0.0;
  return std::clamp(static_cast<double>(value), 0.0, 65504.0);
}

}  // namespace

// As dst is at most src, a source unit is no wider than a destination one and touches two at most.
// For 3 into 2, unit 1 covers 0.667 to 1.333 and gives 0.333 to each.
std::vector<LinearShrinker::Span> LinearShrinker::Spans(int src, int dst) {
  std::vector<Span> spans(static_cast<std::size_t>(src));
  const double scale = static_cast<double>(dst) / src;  // destination units a source unit covers
  for (int i = 0; i < src; ++i) {
    const double start = i * scale, end = (i + 1) * scale;
    const int first = std::min(dst - 1, static_cast<int>(start));
    const double boundary = first + 1.0;
    Span& span = spans[static_cast<std::size_t>(i)];
    span.first = first;
    // The last destination unit has no neighbour, so it takes the whole share even if rounding
    // puts end past its edge.
    if (end <= boundary || first + 1 >= dst) {
      span.firstWeight = end - start;
      span.secondWeight = 0;
    } else {
      span.firstWeight = boundary - start;
      span.secondWeight = end - boundary;
    }
  }
  return spans;
}

// The destination is clamped against the already clamped source, which relies on the order the
// members are declared in.
LinearShrinker::LinearShrinker(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : srcWidth_(std::max(srcWidth, 1)),
      srcHeight_(std::max(srcHeight, 1)),
      dstWidth_(std::clamp(dstWidth, 1, srcWidth_)),
      dstHeight_(std::clamp(dstHeight, 1, srcHeight_)),
      columns_(Spans(srcWidth_, dstWidth_)),
      rows_(Spans(srcHeight_, dstHeight_)),
      sums_(static_cast<std::size_t>(dstWidth_) * static_cast<std::size_t>(dstHeight_) * kSums, 0.0) {}

void LinearShrinker::PushRow(const float* rgba) {
  if (rowsPushed_ >= srcHeight_) return;
  const Span& row = rows_[static_cast<std::size_t>(rowsPushed_++)];
  for (int part = 0; part < 2; ++part) {
    const double rowWeight = part == 0 ? row.firstWeight : row.secondWeight;
    if (rowWeight <= 0) continue;
    double* line = sums_.data() + static_cast<std::size_t>(row.first + part) * dstWidth_ * kSums;
    for (int x = 0; x < srcWidth_; ++x) {
      const float* p = rgba + static_cast<std::size_t>(x) * 4;
      const double alpha = std::isnan(p[3]) ? 0.0 : std::clamp(static_cast<double>(p[3]), 0.0, 1.0);
      const Span& column = columns_[static_cast<std::size_t>(x)];
      for (int side = 0; side < 2; ++side) {
        const double weight = rowWeight * (side == 0 ? column.firstWeight : column.secondWeight);
        if (weight <= 0) continue;
        double* sum = line + static_cast<std::size_t>(column.first + side) * kSums;
        const double covered = alpha * weight;
        sum[0] += Light(p[0]) * covered;
        sum[1] += Light(p[1]) * covered;
        sum[2] += Light(p[2]) * covered;
        sum[3] += covered;
        sum[4] += weight;
      }
    }
  }
}

Picture LinearShrinker::Finish() const {
  const std::size_t pixels = static_cast<std::size_t>(dstWidth_) * static_cast<std::size_t>(dstHeight_);
  std::vector<double> straight(pixels * 3, 0.0);
  double peak = 1.0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const double* sum = sums_.data() + i * kSums;
    // Nothing visible fell here; skipping avoids a division by zero and leaves the colour at 0.
    if (sum[3] <= 0) continue;
    for (int c = 0; c < 3; ++c) {
      // Dividing by summed alpha, not area, undoes the premultiplying: opaque 4.0 averaged with an
      // equal share of transparency stays 4.0, while alpha becomes 0.5 and is stored as 128.
      straight[i * 3 + c] = sum[c] / sum[3];
      peak = std::max(peak, straight[i * 3 + c]);
    }
  }
  const SdrToneMap toneMap(std::min(peak, kMaxPeak));
  Picture out;
  out.width = dstWidth_;
  out.height = dstHeight_;
  out.bgra.assign(pixels * 4, 0);
  for (std::size_t i = 0; i < pixels; ++i) {
    const double* sum = sums_.data() + i * kSums;
    const double alpha = sum[4] > 0 ? sum[3] / sum[4] : 0.0;
    std::uint8_t* px = out.bgra.data() + i * 4;
    px[3] = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255.0));
    if (px[3] == 0) continue;
    toneMap.ToBgr(straight[i * 3], straight[i * 3 + 1], straight[i * 3 + 2], px);
  }
  return out;
}

}  // namespace gp
