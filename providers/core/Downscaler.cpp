// Exact area averaging: every output pixel is the coverage-weighted mean of the source pixels
// under it, computed in premultiplied alpha.
//
// Rows are reduced vertically first: each incoming source row is converted once to floats
// (premultiplied where it has alpha) and added, with its coverage, into the accumulator of
// the output row it falls in. Only when an output row is complete is it reduced
// horizontally. That puts the per-source-pixel work into flat multiply-adds over contiguous
// floats, written with vector types so they compile to SIMD at any optimisation level,
// while the horizontal taps run once per output row instead of once per source row.
#include "providers/core/Downscaler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gp {
namespace {

// Channels kept per pixel while averaging are the source's own, one float per byte: opaque
// formats get no alpha channel (their coverage is tracked per output row instead).
int ChannelsOf(RowFormat format) { return BytesPerPixel(format); }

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

// Adds one source row, as floats (colour premultiplied by alpha 0..255 for alpha formats), into
// one accumulator with weight wA and, when it straddles two output rows, a second with wB.
// Scalar version, for the tail of a row and for targets without SSE2.
void AddScalar(const std::uint8_t* row, std::size_t begin, std::size_t end, RowFormat format, float* accA, float wA,
               float* accB, float wB) {
  if (!HasAlpha(format)) {
    for (std::size_t i = begin; i < end; ++i) {
      accA[i] += row[i] * wA;
      if (accB != nullptr) accB[i] += row[i] * wB;
    }
    return;
  }
  // begin is at a pixel boundary: the vector loop takes whole 16-byte groups of 4 or 2 bytes.
  const std::size_t channels = static_cast<std::size_t>(ChannelsOf(format));
  for (std::size_t i = begin; i < end; i += channels) {
    const float a = row[i + channels - 1];
    for (std::size_t c = 0; c < channels; ++c) {
      const float v = c == channels - 1 ? a : row[i + c] * a;
      accA[i + c] += v * wA;
      if (accB != nullptr) accB[i + c] += v * wB;
    }
  }
}

#if defined(__SSE2__)
// Sixteen bytes at a time: widen to 16 bits, premultiply there (exact, c * a fits), then
// widen to floats and multiply-add into the accumulators.
void AddRow(const std::uint8_t* row, int width, RowFormat format, float* accA, float wA, float* accB, float wB) {
  const std::size_t n = static_cast<std::size_t>(width) * ChannelsOf(format);
  const __m128i zero = _mm_setzero_si128();
  // Lanes that hold alpha within the 8 16-bit lanes of two RGBA pixels or four grey+alpha ones.
  const bool rgba = format == RowFormat::kRgba8 || format == RowFormat::kBgra8;
  const bool greyAlpha = format == RowFormat::kGrayAlpha8;
  const __m128i alphaLanes = rgba ? _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0) : _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
  const __m128i oneInAlpha = _mm_and_si128(alphaLanes, _mm_set1_epi16(1));
  const auto premultiply = [&](__m128i v) {
    __m128i a = rgba ? _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xff), 0xff)
                     : _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xf5), 0xf5);
    a = _mm_or_si128(_mm_andnot_si128(alphaLanes, a), oneInAlpha);
    return _mm_mullo_epi16(v, a);
  };
  const __m128 weightA = _mm_set1_ps(wA), weightB = _mm_set1_ps(wB);
  const auto add = [&](std::size_t at, __m128i words) {
    const __m128 v = _mm_cvtepi32_ps(words);
    _mm_storeu_ps(accA + at, _mm_add_ps(_mm_loadu_ps(accA + at), _mm_mul_ps(v, weightA)));
    if (accB != nullptr) _mm_storeu_ps(accB + at, _mm_add_ps(_mm_loadu_ps(accB + at), _mm_mul_ps(v, weightB)));
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    if (rgba || greyAlpha) {
      lo = premultiply(lo);
      hi = premultiply(hi);
    }
    add(i, _mm_unpacklo_epi16(lo, zero));
    add(i + 4, _mm_unpackhi_epi16(lo, zero));
    add(i + 8, _mm_unpacklo_epi16(hi, zero));
    add(i + 12, _mm_unpackhi_epi16(hi, zero));
  }
  AddScalar(row, i, n, format, accA, wA, accB, wB);
}
#else
void AddRow(const std::uint8_t* row, int width, RowFormat format, float* accA, float wA, float* accB, float wB) {
  AddScalar(row, 0, static_cast<std::size_t>(width) * ChannelsOf(format), format, accA, wA, accB, wB);
}
#endif

// The horizontal taps with every output pixel given the same number: shorter spans are padded
// with zero weights. Adding a zero product leaves a sum exactly as it was, and a fixed count
// keeps the loop's branches predictable where spans alternate between two lengths.
struct ColumnTaps {
  int count = 0;
  std::vector<int> first;      // per output pixel: its first source pixel
  std::vector<float> weights;  // per output pixel: count weights
};

ColumnTaps MakeColumnTaps(const Axis& columns) {
  ColumnTaps taps;
  for (const Span& span : columns.spans) taps.count = std::max(taps.count, span.count);
  const auto stride = static_cast<std::size_t>(taps.count);
  taps.first.resize(columns.spans.size());
  taps.weights.assign(columns.spans.size() * stride, 0.0f);
  for (std::size_t x = 0; x < columns.spans.size(); ++x) {
    const Span& span = columns.spans[x];
    taps.first[x] = span.first;
    std::copy_n(columns.weights.begin() + static_cast<std::ptrdiff_t>(span.weightAt), span.count,
                taps.weights.begin() + static_cast<std::ptrdiff_t>(x * stride));
  }
  return taps;
}

// Reduces one vertically accumulated row to the output width. The padded taps of the last
// pixels read past the source width: the accumulators carry count pixels of zeros there.
// N is the tap count where it is a small constant (shrinking by up to about 3), 0 otherwise.
template <int C, int N>
void ReduceRow(const float* acc, const ColumnTaps& taps, float* out) {
  const auto count = N > 0 ? static_cast<std::size_t>(N) : static_cast<std::size_t>(taps.count);
  for (std::size_t x = 0; x < taps.first.size(); ++x) {
    const float* w = taps.weights.data() + x * count;
    const float* p = acc + static_cast<std::size_t>(taps.first[x]) * C;
    float sum[C] = {};
    for (std::size_t k = 0; k < count; ++k, p += C)
      for (int c = 0; c < C; ++c) sum[c] += p[c] * w[k];
    for (int c = 0; c < C; ++c) out[x * C + c] = sum[c];
  }
}

template <int C>
void ReduceRow(const float* acc, const ColumnTaps& taps, float* out) {
  switch (taps.count) {
    case 2: ReduceRow<C, 2>(acc, taps, out); break;
    case 3: ReduceRow<C, 3>(acc, taps, out); break;
    case 4: ReduceRow<C, 4>(acc, taps, out); break;
    default: ReduceRow<C, 0>(acc, taps, out); break;
  }
}

// Where stored output row y starts in the displayed picture and how far, in bytes, one stored
// pixel to the right moves there: the orientation as a walk through the output.
struct RowPlacement {
  std::ptrdiff_t start = 0;
  std::ptrdiff_t step = 4;
};

RowPlacement PlaceRow(Orientation orientation, int w, int h, int y) {
  // w and h are the stored size; displayed rows are h pixels long where the sides swap.
  const std::ptrdiff_t pitch = 4 * static_cast<std::ptrdiff_t>(SwapsSides(orientation) ? h : w);
  const auto at = [&](std::ptrdiff_t column, std::ptrdiff_t row) { return row * pitch + 4 * column; };
  switch (orientation) {
    case Orientation::kNormal: return {at(0, y), 4};
    case Orientation::kMirrorHorizontal: return {at(w - 1, y), -4};
    case Orientation::kRotate180: return {at(w - 1, h - 1 - y), -4};
    case Orientation::kMirrorVertical: return {at(0, h - 1 - y), 4};
    case Orientation::kTranspose: return {at(y, 0), pitch};
    case Orientation::kRotate90: return {at(h - 1 - y, 0), pitch};
    case Orientation::kTransverse: return {at(h - 1 - y, w - 1), -pitch};
    case Orientation::kRotate270: return {at(y, w - 1), -pitch};
  }
  return {at(0, y), 4};
}

// One output row's reduced sums on their way to bytes, and where they go.
struct StoredRow {
  const float* sums;          // width x channels
  const float* columnTotals;  // per output pixel: the source width it covers
  float rowTotal;             // the source height the row covers
  float arrived;              // how much of that height arrived
  int width;
  std::uint8_t* px;  // the first pixel's place in the displayed picture
  std::ptrdiff_t step;
};

// Premultiplied sums divide by the alpha sum; opaque ones by the area that arrived, which
// also gives their alpha (less than full only where a cut-off source left the row short).
template <RowFormat F>
void StoreRow(const StoredRow& row) {
  constexpr int c = F == RowFormat::kRgba8 || F == RowFormat::kBgra8 ? 4
                    : F == RowFormat::kRgb8                          ? 3
                    : F == RowFormat::kGrayAlpha8                    ? 2
                                                                     : 1;
  constexpr bool alpha = F == RowFormat::kRgba8 || F == RowFormat::kBgra8 || F == RowFormat::kGrayAlpha8;
  const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
  const std::uint8_t opaqueAlpha = byte(255.0f * row.arrived / row.rowTotal);
  std::uint8_t* px = row.px;
  for (int x = 0; x < row.width; ++x, px += row.step) {
    const float columnTotal = row.columnTotals[x];
    const float* sum = row.sums + static_cast<std::size_t>(x) * c;
    const float weight = alpha ? sum[c - 1] : row.arrived * columnTotal;
    px[3] = alpha ? byte(sum[c - 1] / (row.rowTotal * columnTotal)) : opaqueAlpha;
    if (weight <= 0.0f) {
      px[0] = px[1] = px[2] = 0;
      continue;
    }
    const float k = 1.0f / weight;
    if constexpr (F == RowFormat::kRgba8 || F == RowFormat::kRgb8) {
      px[0] = byte(sum[2] * k);
      px[1] = byte(sum[1] * k);
      px[2] = byte(sum[0] * k);
    } else if constexpr (F == RowFormat::kBgra8) {
      px[0] = byte(sum[0] * k);
      px[1] = byte(sum[1] * k);
      px[2] = byte(sum[2] * k);
    } else {
      px[0] = px[1] = px[2] = byte(sum[0] * k);
    }
  }
}

}  // namespace

int BytesPerPixel(RowFormat format) {
  switch (format) {
    case RowFormat::kRgba8:
    case RowFormat::kBgra8: return 4;
    case RowFormat::kRgb8: return 3;
    case RowFormat::kGrayAlpha8: return 2;
    case RowFormat::kGray8: return 1;
  }
  return 4;
}

struct Downscaler::State {
  int srcWidth = 0, srcHeight = 0, dstWidth = 0, dstHeight = 0;
  RowFormat format = RowFormat::kRgba8;
  Orientation orientation = Orientation::kNormal;
  int channels = 4;
  Axis columns, rows;
  ColumnTaps taps;
  // Vertical accumulators of the output rows in progress, by output row parity: when
  // shrinking a source row overlaps at most two output rows, consecutive ones.
  std::array<std::vector<float>, 2> open;
  std::array<int, 2> openRow{-1, -1};  // the output row each accumulator holds, -1 if none
  std::vector<float> reduced;          // one output row reduced horizontally: dstWidth x channels
  std::vector<float> covered;          // per output row: weight of the source rows that arrived
  std::vector<float> columnTotals;     // per output pixel: the source width it covers
  // The result as displayed, written row by row: rows no source row reached stay transparent.
  Picture out;
  int pushed = 0;

  float* Open(int outputRow) {
    const std::size_t slot = static_cast<std::size_t>(outputRow) & 1;
    openRow[slot] = outputRow;
    return open[slot].data();
  }

  // Reduces a finished output row horizontally, stores its pixels and clears its accumulator.
  // Output rows finish in order and once each, so the row's coverage is final here.
  void Close(int outputRow) {
    const std::size_t slot = static_cast<std::size_t>(outputRow) & 1;
    if (openRow[slot] != outputRow) return;
    const float* acc = open[slot].data();
    switch (channels) {
      case 1: ReduceRow<1>(acc, taps, reduced.data()); break;
      case 2: ReduceRow<2>(acc, taps, reduced.data()); break;
      case 3: ReduceRow<3>(acc, taps, reduced.data()); break;
      default: ReduceRow<4>(acc, taps, reduced.data()); break;
    }
    Store(outputRow);
    std::fill(open[slot].begin(), open[slot].end(), 0.0f);
    openRow[slot] = -1;
  }

  // Divides the reduced sums of output row y by what they cover and writes the bytes.
  void Store(int y) {
    const RowPlacement place = PlaceRow(orientation, dstWidth, dstHeight, y);
    const StoredRow row{reduced.data(),
                        columnTotals.data(),
                        rows.spans[static_cast<std::size_t>(y)].total,
                        covered[static_cast<std::size_t>(y)],
                        dstWidth,
                        out.bgra.data() + place.start,
                        place.step};
    switch (format) {
      case RowFormat::kRgba8: StoreRow<RowFormat::kRgba8>(row); break;
      case RowFormat::kBgra8: StoreRow<RowFormat::kBgra8>(row); break;
      case RowFormat::kRgb8: StoreRow<RowFormat::kRgb8>(row); break;
      case RowFormat::kGray8: StoreRow<RowFormat::kGray8>(row); break;
      case RowFormat::kGrayAlpha8: StoreRow<RowFormat::kGrayAlpha8>(row); break;
    }
  }

  void AddSourceRow(const std::uint8_t* row, int s) {
    // Output rows overlapping source row s; one below the estimate in case rounding put
    // the estimate past the first.
    const double scale = static_cast<double>(srcHeight) / dstHeight;
    int first = std::clamp(static_cast<int>(s / scale) - 1, 0, dstHeight - 1);
    while (first < dstHeight && SpanOf(first).first + SpanOf(first).count <= s) ++first;
    int last = first;
    while (last + 1 < dstHeight && SpanOf(last + 1).first <= s) ++last;
    if (first >= dstHeight) return;
    const auto weight = [&](int o) {
      const Span& span = SpanOf(o);
      covered[static_cast<std::size_t>(o)] += rows.weights[span.weightAt + static_cast<std::size_t>(s - span.first)];
      return rows.weights[span.weightAt + static_cast<std::size_t>(s - span.first)];
    };
    if (last <= first + 1) {
      // The usual case, one pass over the row for both output rows.
      const float wA = weight(first);
      const float wB = last > first ? weight(last) : 0.0f;
      AddRow(row, srcWidth, format, Open(first), wA, last > first ? Open(last) : nullptr, wB);
    } else {
      // Enlarging: each output row in between lies within this source row and closes at once.
      for (int o = first; o <= last; ++o) {
        AddRow(row, srcWidth, format, Open(o), weight(o), nullptr, 0.0f);
        if (o < last) Close(o);
      }
    }
    for (int o = first; o <= last; ++o)
      if (SpanOf(o).first + SpanOf(o).count - 1 == s) Close(o);
  }

  const Span& SpanOf(int outputRow) const { return rows.spans[static_cast<std::size_t>(outputRow)]; }
};

Downscaler::Downscaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight, RowFormat format,
                       Orientation orientation)
    : state_(std::make_unique<State>()) {
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
    throw std::invalid_argument("Downscaler: empty size");
  State& s = *state_;
  s.srcWidth = srcWidth;
  s.srcHeight = srcHeight;
  s.dstWidth = dstWidth;
  s.dstHeight = dstHeight;
  s.format = format;
  s.orientation = orientation;
  s.channels = ChannelsOf(format);
  s.columns = MakeAxis(srcWidth, dstWidth);
  s.rows = MakeAxis(srcHeight, dstHeight);
  s.taps = MakeColumnTaps(s.columns);
  const auto padded = static_cast<std::size_t>(srcWidth) + static_cast<std::size_t>(s.taps.count);
  for (auto& acc : s.open) acc.assign(padded * s.channels, 0.0f);
  s.reduced.resize(static_cast<std::size_t>(dstWidth) * s.channels);
  s.covered.assign(static_cast<std::size_t>(dstHeight), 0.0f);
  for (const Span& span : s.columns.spans) s.columnTotals.push_back(span.total);
  const bool swaps = SwapsSides(orientation);
  s.out.width = swaps ? dstHeight : dstWidth;
  s.out.height = swaps ? dstWidth : dstHeight;
  s.out.bgra.resize(static_cast<std::size_t>(dstWidth) * dstHeight * 4);
}

Downscaler::~Downscaler() = default;

int Downscaler::RowsPushed() const { return state_->pushed; }

void Downscaler::PushRows(const std::uint8_t* rows, std::size_t stride, int count) {
  State& s = *state_;
  for (int i = 0; i < count && s.pushed < s.srcHeight; ++i, ++s.pushed)
    s.AddSourceRow(rows + static_cast<std::size_t>(i) * stride, s.pushed);
}

Picture Downscaler::Finish() {
  State& s = *state_;
  // A truncated source leaves its last output row open: it keeps what arrived.
  for (const int row : s.openRow)
    if (row >= 0) s.Close(row);
  return std::move(s.out);
}

Picture Downscale(const std::uint8_t* pixels, std::size_t stride, int srcWidth, int srcHeight, RowFormat format,
                  int dstWidth, int dstHeight) {
  Downscaler scaler(srcWidth, srcHeight, dstWidth, dstHeight, format);
  scaler.PushRows(pixels, stride, srcHeight);
  return scaler.Finish();
}

}  // namespace gp
