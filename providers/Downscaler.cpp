// Exact area averaging: every output pixel is the coverage-weighted mean of the source pixels
// under it, computed in premultiplied alpha. Each source row is first reduced horizontally
// (precomputed spans and weights), then added into the one or two output rows it overlaps.
#include "providers/Downscaler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace gp {
namespace {

struct Tap {
  int first = 0;               // first source column or row under this output
  std::vector<float> weights;  // coverage of each, summing to the scale factor
};

std::vector<Tap> MakeTaps(int src, int dst) {
  std::vector<Tap> taps(static_cast<std::size_t>(dst));
  const double scale = static_cast<double>(src) / dst;
  for (int o = 0; o < dst; ++o) {
    const double begin = o * scale;
    const double end = std::min<double>(src, (o + 1) * scale);
    Tap& tap = taps[static_cast<std::size_t>(o)];
    tap.first = std::min(src - 1, static_cast<int>(std::floor(begin)));
    for (int s = tap.first; s < src && s < end; ++s) {
      const double cover = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      if (cover > 0) tap.weights.push_back(static_cast<float>(cover));
      else if (tap.weights.empty()) ++tap.first;
    }
    if (tap.weights.empty()) tap.weights.push_back(1.0f);
  }
  return taps;
}

// One source pixel as premultiplied blue, green, red and alpha in 0..255.
struct Premultiplied {
  float b, g, r, a;
};

Premultiplied Read(const std::uint8_t* p, RowFormat format) {
  float r = 0, g = 0, b = 0, a = 255;
  switch (format) {
    case RowFormat::kRgba8: r = p[0]; g = p[1]; b = p[2]; a = p[3]; break;
    case RowFormat::kBgra8: b = p[0]; g = p[1]; r = p[2]; a = p[3]; break;
    case RowFormat::kRgb8: r = p[0]; g = p[1]; b = p[2]; break;
    case RowFormat::kGray8: r = g = b = p[0]; break;
    case RowFormat::kGrayAlpha8: r = g = b = p[0]; a = p[1]; break;
  }
  const float k = a / 255.0f;
  return {b * k, g * k, r * k, a};
}

int BytesPerPixel(RowFormat format) {
  switch (format) {
    case RowFormat::kRgba8:
    case RowFormat::kBgra8: return 4;
    case RowFormat::kRgb8: return 3;
    case RowFormat::kGray8: return 1;
    case RowFormat::kGrayAlpha8: return 2;
  }
  return 4;
}

}  // namespace

struct Downscaler::State {
  int srcWidth, srcHeight, dstWidth, dstHeight;
  RowFormat format;
  std::vector<Tap> columns;
  std::vector<Tap> rows;
  std::vector<float> reduced;  // one source row reduced to dstWidth premultiplied pixels
  std::vector<float> sums;     // dstHeight x dstWidth premultiplied accumulators
  int pushed = 0;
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
  s.columns = MakeTaps(srcWidth, dstWidth);
  s.rows = MakeTaps(srcHeight, dstHeight);
  s.reduced.assign(static_cast<std::size_t>(dstWidth) * 4, 0.0f);
  // The output is small (a thumbnail), so its accumulators are held whole.
  s.sums.assign(static_cast<std::size_t>(dstWidth) * dstHeight * 4, 0.0f);
}

Downscaler::~Downscaler() = default;

int Downscaler::RowsPushed() const { return state_->pushed; }

void Downscaler::PushRows(const std::uint8_t* rows, std::size_t stride, int count) {
  State& s = *state_;
  const int bpp = BytesPerPixel(s.format);
  for (int i = 0; i < count && s.pushed < s.srcHeight; ++i, ++s.pushed) {
    const std::uint8_t* row = rows + static_cast<std::size_t>(i) * stride;
    for (int x = 0; x < s.dstWidth; ++x) {
      const Tap& tap = s.columns[static_cast<std::size_t>(x)];
      float b = 0, g = 0, r = 0, a = 0;
      for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        const Premultiplied p = Read(row + static_cast<std::size_t>(tap.first + static_cast<int>(k)) * bpp, s.format);
        const float w = tap.weights[k];
        b += p.b * w; g += p.g * w; r += p.r * w; a += p.a * w;
      }
      float* out = &s.reduced[static_cast<std::size_t>(x) * 4];
      out[0] = b; out[1] = g; out[2] = r; out[3] = a;
    }
    // Add the reduced row into every output row it overlaps (one or two when shrinking).
    const double scale = static_cast<double>(s.srcHeight) / s.dstHeight;
    // One below the estimate, in case rounding put the estimate past the first overlapped row.
    int oy = std::clamp(static_cast<int>(s.pushed / scale) - 1, 0, s.dstHeight - 1);
    for (; oy < s.dstHeight; ++oy) {
      const Tap& tap = s.rows[static_cast<std::size_t>(oy)];
      const int k = s.pushed - tap.first;
      if (k < 0) break;
      if (k >= static_cast<int>(tap.weights.size())) continue;
      const float w = tap.weights[static_cast<std::size_t>(k)];
      float* sum = &s.sums[static_cast<std::size_t>(oy) * s.dstWidth * 4];
      for (std::size_t j = 0; j < s.reduced.size(); ++j) sum[j] += s.reduced[j] * w;
    }
  }
}

Picture Downscaler::Finish() {
  State& s = *state_;
  Picture out;
  out.width = s.dstWidth;
  out.height = s.dstHeight;
  out.bgra.resize(static_cast<std::size_t>(s.dstWidth) * s.dstHeight * 4);
  const double area = (static_cast<double>(s.srcWidth) / s.dstWidth) *
                      (static_cast<double>(s.srcHeight) / s.dstHeight);
  const float norm = static_cast<float>(1.0 / area);
  for (std::size_t i = 0; i < out.bgra.size(); i += 4) {
    const float a = s.sums[i + 3] * norm;
    const auto channel = [&](float premultiplied) -> std::uint8_t {
      if (a <= 0.0f) return 0;
      return static_cast<std::uint8_t>(std::clamp(premultiplied * norm * 255.0f / a + 0.5f, 0.0f, 255.0f));
    };
    out.bgra[i + 0] = channel(s.sums[i + 0]);
    out.bgra[i + 1] = channel(s.sums[i + 1]);
    out.bgra[i + 2] = channel(s.sums[i + 2]);
    out.bgra[i + 3] = static_cast<std::uint8_t>(std::clamp(a + 0.5f, 0.0f, 255.0f));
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
