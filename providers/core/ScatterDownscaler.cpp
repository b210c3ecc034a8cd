#include "providers/core/ScatterDownscaler.h"

#include <algorithm>
#include <cmath>

namespace gp {

std::vector<ScatterDownscaler::Split> ScatterDownscaler::MakeSplits(int src, int dst) {
  std::vector<Split> splits(static_cast<std::size_t>(src));
  for (int s = 0; s < src; ++s) {
    // Output o covers source [o * src / dst, (o + 1) * src / dst), at least one pixel wide,
    // so a source pixel meets at most two outputs.
    const auto first = static_cast<int>(static_cast<std::int64_t>(s) * dst / src);
    const double boundary = static_cast<double>(first + 1) * src / dst;
    Split& split = splits[static_cast<std::size_t>(s)];
    split.first = std::min(first, dst - 1);
    split.share = first + 1 < dst ? std::clamp(boundary - s, 0.0, 1.0) : 1.0;
  }
  return splits;
}

ScatterDownscaler::ScatterDownscaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : dstWidth_(dstWidth),
      dstHeight_(dstHeight),
      area_(static_cast<double>(srcWidth) / dstWidth * srcHeight / dstHeight),
      columns_(MakeSplits(srcWidth, dstWidth)),
      rows_(MakeSplits(srcHeight, dstHeight)),
      sums_(static_cast<std::size_t>(dstWidth) * dstHeight * 4, 0.0),
      across_(static_cast<std::size_t>(dstWidth + 1) * 4, 0.0) {}

void ScatterDownscaler::AddRow(int y, const std::uint8_t* rgba, int x0, int dx) { Add<4>(y, rgba, x0, dx); }

void ScatterDownscaler::AddRgbRow(int y, const std::uint8_t* rgb, int x0, int dx) { Add<3>(y, rgb, x0, dx); }

// A row is first summed across into the row's share of each output column, then added to the
// (at most two) output rows it falls in: per source pixel that is two products a channel instead
// of four, and the output rows are walked once per source row.
template <int kChannels>
void ScatterDownscaler::Add(int y, const std::uint8_t* pixels, int x0, int dx) {
  if (y < 0 || static_cast<std::size_t>(y) >= rows_.size()) return;
  const Split& row = rows_[static_cast<std::size_t>(y)];
  const auto width = static_cast<int>(columns_.size());
  std::fill(across_.begin(), across_.end(), 0.0);
  for (int x = x0; x < width; x += dx) {
    const std::uint8_t* p = pixels + static_cast<std::size_t>(x) * kChannels;
    const double a = kChannels == 4 ? p[3] : 255;
    const double premultiplied[4] = {p[0] * a, p[1] * a, p[2] * a, a};
    const Split& column = columns_[static_cast<std::size_t>(x)];
    double* first = &across_[static_cast<std::size_t>(column.first) * 4];
    const double share = column.share;
    for (int c = 0; c < 4; ++c) first[c] += premultiplied[c] * share;
    // The rest of the pixel goes to the next column; across_ has a spare column for the last.
    const double rest = 1 - share;
    for (int c = 0; c < 4; ++c) first[4 + c] += premultiplied[c] * rest;
  }
  const std::size_t rowValues = static_cast<std::size_t>(dstWidth_) * 4;
  for (int i = 0; i < 2; ++i) {
    const int oy = row.first + i;
    const double wy = i == 0 ? row.share : 1 - row.share;
    if (wy <= 0 || oy >= dstHeight_) continue;
    double* sum = &sums_[static_cast<std::size_t>(oy) * rowValues];
    for (std::size_t v = 0; v < rowValues; ++v) sum[v] += across_[v] * wy;
  }
}

Picture ScatterDownscaler::Finish() const {
  Picture out;
  out.width = dstWidth_;
  out.height = dstHeight_;
  out.bgra.resize(sums_.size());
  const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  for (std::size_t i = 0; i < sums_.size(); i += 4) {
    const double* sum = &sums_[i];
    std::uint8_t* px = &out.bgra[i];
    px[3] = byte(sum[3] / area_);
    if (sum[3] <= 0) continue;
    px[0] = byte(sum[2] / sum[3]);
    px[1] = byte(sum[1] / sum[3]);
    px[2] = byte(sum[0] / sum[3]);
  }
  return out;
}

}  // namespace gp
