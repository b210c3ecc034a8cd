// Exact area averaging: every output pixel is the coverage-weighted mean of the source pixels
// under it, computed in premultiplied alpha.
//
// Rows are reduced vertically first: each incoming source row is converted once to floats
// (premultiplied where it has alpha) and added, with its coverage, into the accumulator of
// the output row it falls in. Only when an output row is complete is it reduced
// horizontally. That puts the per-source-pixel work into flat multiply-adds over contiguous
// floats, written with vector types so they compile to SIMD at any optimisation level,
// while the horizontal taps run once per output row instead of once per source row.
#include "providers/Downscaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace gp {
namespace {

using Vec8 = float __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;

// Channels kept per pixel while averaging: no alpha channel for opaque formats (their
// coverage is tracked per output row instead), the source order otherwise.
int ChannelsOf(RowFormat format) {
  switch (format) {
    case RowFormat::kRgba8:
    case RowFormat::kBgra8: return 4;
    case RowFormat::kRgb8: return 3;
    case RowFormat::kGrayAlpha8: return 2;
    case RowFormat::kGray8: return 1;
  }
  return 4;
}

bool HasAlpha(RowFormat format) {
  return format == RowFormat::kRgba8 || format == RowFormat::kBgra8 || format == RowFormat::kGrayAlpha8;
}

// The source range an output pixel covers along one axis, with the coverage of each source.
struct Span {
  int first = 0;
  int count = 0;
  std::size_t weightAt = 0;  // index of the first weight in the flat weight list
  float total = 0;           // sum of the weights
};

struct Axis {
  std::vector<Span> spans;
  std::vector<float> weights;
};

Axis MakeAxis(int src, int dst) {
  Axis axis;
  axis.spans.resize(static_cast<std::size_t>(dst));
  const double scale = static_cast<double>(src) / dst;
  for (int o = 0; o < dst; ++o) {
    const double begin = o * scale;
    const double end = std::min<double>(src, (o + 1) * scale);
    Span& span = axis.spans[static_cast<std::size_t>(o)];
    span.weightAt = axis.weights.size();
    span.first = std::min(src - 1, static_cast<int>(std::floor(begin)));
    for (int s = span.first; s < src && s < end; ++s) {
      const double cover = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      if (cover <= 0) {
        if (span.count == 0) ++span.first;
        continue;
      }
      axis.weights.push_back(static_cast<float>(cover));
      ++span.count;
      span.total += static_cast<float>(cover);
    }
    if (span.count == 0) {
      span.first = std::min(span.first, src - 1);
      axis.weights.push_back(1.0f);
      span.count = 1;
      span.total = 1.0f;
    }
  }
  return axis;
}

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Vec16 = float __attribute__((vector_size(64)));
using Index16 = int __attribute__((vector_size(64)));

// Source row (bytes) to floats; colour is multiplied by alpha (0..255) for alpha formats.
// Sixteen bytes at a time through vector types; the alpha of each pixel is spread over its
// colour lanes by a shuffle that puts 1 in the alpha lanes.
void Convert(const std::uint8_t* row, int width, RowFormat format, float* out) {
  const std::size_t n = static_cast<std::size_t>(width) * ChannelsOf(format);
  const Vec16 ones = Vec16{} + 1.0f;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes16 bytes;
    std::memcpy(&bytes, row + i, sizeof bytes);
    Vec16 v = __builtin_convertvector(bytes, Vec16);
    if (format == RowFormat::kRgba8 || format == RowFormat::kBgra8) {
      v *= __builtin_shuffle(v, ones, Index16{3, 3, 3, 19, 7, 7, 7, 23, 11, 11, 11, 27, 15, 15, 15, 31});
    } else if (format == RowFormat::kGrayAlpha8) {
      v *= __builtin_shuffle(v, ones, Index16{1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15, 31});
    }
    std::memcpy(out + i, &v, sizeof v);
  }
  const int channels = ChannelsOf(format);
  for (; i < n; i += static_cast<std::size_t>(channels)) {
    const bool alpha = HasAlpha(format);
    const float a = alpha ? row[i + static_cast<std::size_t>(channels) - 1] : 1.0f;
    for (int c = 0; c < channels; ++c) {
      const bool isAlpha = alpha && c == channels - 1;
      out[i + static_cast<std::size_t>(c)] = row[i + static_cast<std::size_t>(c)] * (isAlpha ? 1.0f : a);
    }
  }
}

// acc = line * weight, or acc += line * weight; both buffers are padded to whole vectors.
void Accumulate(float* acc, const float* line, float weight, std::size_t padded, bool assign) {
  for (std::size_t i = 0; i < padded; i += kLanes) {
    Vec8 a, l;
    std::memcpy(&l, line + i, sizeof l);
    if (assign) {
      a = l * weight;
    } else {
      std::memcpy(&a, acc + i, sizeof a);
      a += l * weight;
    }
    std::memcpy(acc + i, &a, sizeof a);
  }
}

// Reduces one vertically accumulated row to the output width: out[x] += sum of taps * scale.
template <int C>
void ReduceRow(const float* acc, const Axis& columns, float scale, float* out) {
  for (std::size_t x = 0; x < columns.spans.size(); ++x) {
    const Span& span = columns.spans[x];
    const float* w = columns.weights.data() + span.weightAt;
    const float* p = acc + static_cast<std::size_t>(span.first) * C;
    float sum[C] = {};
    for (int k = 0; k < span.count; ++k, p += C)
      for (int c = 0; c < C; ++c) sum[c] += p[c] * w[k];
    for (int c = 0; c < C; ++c) out[x * C + c] += sum[c] * scale;
  }
}

}  // namespace

struct Downscaler::State {
  int srcWidth = 0, srcHeight = 0, dstWidth = 0, dstHeight = 0;
  RowFormat format = RowFormat::kRgba8;
  int channels = 4;
  Axis columns, rows;
  std::size_t padded = 0;      // floats in one converted source row, rounded up to vectors
  std::vector<float> line;     // the source row being added
  std::vector<float> open;     // output row still waiting for source rows
  int openRow = -1;
  std::vector<float> sums;     // dstHeight x dstWidth x channels
  std::vector<float> covered;  // per output row: weight of the source rows that arrived
  int pushed = 0;

  void Reduce(const float* acc, int outputRow, float scale) {
    float* out = &sums[static_cast<std::size_t>(outputRow) * dstWidth * channels];
    switch (channels) {
      case 1: ReduceRow<1>(acc, columns, scale, out); break;
      case 2: ReduceRow<2>(acc, columns, scale, out); break;
      case 3: ReduceRow<3>(acc, columns, scale, out); break;
      default: ReduceRow<4>(acc, columns, scale, out); break;
    }
  }

  // Adds the converted source row s to every output row it overlaps: one or two when
  // shrinking, more if a caller enlarges.
  void AddLine(int s) {
    const double scale = static_cast<double>(srcHeight) / dstHeight;
    int o = std::clamp(static_cast<int>(s / scale) - 1, 0, dstHeight - 1);
    for (; o < dstHeight; ++o) {
      const Span& span = rows.spans[static_cast<std::size_t>(o)];
      const int k = s - span.first;
      if (k < 0) break;
      if (k >= span.count) continue;
      const float w = rows.weights[span.weightAt + static_cast<std::size_t>(k)];
      covered[static_cast<std::size_t>(o)] += w;
      const bool ends = k == span.count - 1;
      if (o == openRow) {
        Accumulate(open.data(), line.data(), w, padded, false);
        if (ends) {
          Reduce(open.data(), o, 1.0f);
          openRow = -1;
        }
      } else if (ends) {
        Reduce(line.data(), o, w);  // the output row lies within this one source row
      } else {
        Accumulate(open.data(), line.data(), w, padded, true);
        openRow = o;
      }
    }
  }
};

Downscaler::Downscaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight, RowFormat format)
    : state_(std::make_unique<State>()) {
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
    throw std::invalid_argument("Downscaler: empty size");
  State& s = *state_;
  s.srcWidth = srcWidth;
  s.srcHeight = srcHeight;
  s.dstWidth = dstWidth;
  s.dstHeight = dstHeight;
  s.format = format;
  s.channels = ChannelsOf(format);
  s.columns = MakeAxis(srcWidth, dstWidth);
  s.rows = MakeAxis(srcHeight, dstHeight);
  const std::size_t floats = static_cast<std::size_t>(srcWidth) * s.channels;
  s.padded = (floats + kLanes - 1) / kLanes * kLanes;
  s.line.assign(s.padded, 0.0f);
  s.open.assign(s.padded, 0.0f);
  // The output is small (a thumbnail), so its accumulators are held whole.
  s.sums.assign(static_cast<std::size_t>(dstWidth) * dstHeight * s.channels, 0.0f);
  s.covered.assign(static_cast<std::size_t>(dstHeight), 0.0f);
}

Downscaler::~Downscaler() = default;

int Downscaler::RowsPushed() const { return state_->pushed; }

void Downscaler::PushRows(const std::uint8_t* rows, std::size_t stride, int count) {
  State& s = *state_;
  for (int i = 0; i < count && s.pushed < s.srcHeight; ++i, ++s.pushed) {
    Convert(rows + static_cast<std::size_t>(i) * stride, s.srcWidth, s.format, s.line.data());
    s.AddLine(s.pushed);
  }
}

Picture Downscaler::Finish() {
  State& s = *state_;
  // A truncated source leaves its last output row open: it keeps what arrived.
  if (s.openRow >= 0) {
    s.Reduce(s.open.data(), s.openRow, 1.0f);
    s.openRow = -1;
  }
  Picture out;
  out.width = s.dstWidth;
  out.height = s.dstHeight;
  out.bgra.resize(static_cast<std::size_t>(s.dstWidth) * s.dstHeight * 4);
  const int c = s.channels;
  const bool alpha = HasAlpha(s.format);
  const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
  for (int y = 0; y < s.dstHeight; ++y) {
    const Span& rowSpan = s.rows.spans[static_cast<std::size_t>(y)];
    const float arrived = s.covered[static_cast<std::size_t>(y)];
    for (int x = 0; x < s.dstWidth; ++x) {
      const float area = rowSpan.total * s.columns.spans[static_cast<std::size_t>(x)].total;
      const float* sum = &s.sums[(static_cast<std::size_t>(y) * s.dstWidth + x) * c];
      std::uint8_t* px = out.Row(y) + static_cast<std::size_t>(x) * 4;
      // Premultiplied sums divide by the alpha sum; opaque ones by the area that arrived.
      const float weight = alpha ? sum[c - 1] : arrived * s.columns.spans[static_cast<std::size_t>(x)].total;
      const float a = alpha ? sum[c - 1] / area : 255.0f * arrived / rowSpan.total;
      px[3] = byte(a);
      if (weight <= 0.0f) {
        px[0] = px[1] = px[2] = 0;
        continue;
      }
      const float k = 1.0f / weight;
      switch (s.format) {
        case RowFormat::kRgba8:
        case RowFormat::kRgb8:
          px[0] = byte(sum[2] * k);
          px[1] = byte(sum[1] * k);
          px[2] = byte(sum[0] * k);
          break;
        case RowFormat::kBgra8:
          px[0] = byte(sum[0] * k);
          px[1] = byte(sum[1] * k);
          px[2] = byte(sum[2] * k);
          break;
        case RowFormat::kGray8:
        case RowFormat::kGrayAlpha8:
          px[0] = px[1] = px[2] = byte(sum[0] * k);
          break;
      }
    }
  }
  return out;
}

Picture Downscale(const std::uint8_t* pixels, std::size_t stride, int srcWidth, int srcHeight,
                  RowFormat format, int dstWidth, int dstHeight) {
  Downscaler scaler(srcWidth, srcHeight, dstWidth, dstHeight, format);
  scaler.PushRows(pixels, stride, srcHeight);
  return scaler.Finish();
}

}  // namespace gp
