// The Downscaler alone on the shapes the decoders hand it most: libjpeg's 1/8 output of the
// 12 MP phone photo (stored sideways) and of the 24 MP photo, and a large RGBA PNG, each to
// its thumbnail in a 256 box. Rows arrive in batches of 16, as the JPEG decoder pushes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "providers/core/Downscaler.h"

namespace {

void BM_Downscale(benchmark::State& state, int sw, int sh, int dw, int dh, gp::RowFormat format,
                  gp::Orientation orientation) {
  constexpr int kBatch = 16;
  const auto stride = static_cast<std::size_t>(sw) * static_cast<std::size_t>(gp::BytesPerPixel(format));
  std::vector<std::uint8_t> batch(stride * kBatch);
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  for (auto _ : state) {
    gp::Downscaler scaler(sw, sh, dw, dh, format, orientation);
    for (int y = 0; y < sh; y += kBatch) scaler.PushRows(batch.data(), stride, std::min(kBatch, sh - y));
    gp::Picture picture = scaler.Finish();
    benchmark::DoNotOptimize(picture.bgra.data());
  }
}

BENCHMARK_CAPTURE(BM_Downscale, phone_jpeg_eighth_504x378_rgb_orient6, 504, 378, 256, 192, gp::RowFormat::kRgb8,
                  gp::Orientation::kRotate90)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Downscale, photo_jpeg_eighth_750x500_rgb, 750, 500, 256, 171, gp::RowFormat::kRgb8,
                  gp::Orientation::kNormal)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Downscale, png_4000x4000_rgba, 4000, 4000, 256, 256, gp::RowFormat::kRgba8,
                  gp::Orientation::kNormal)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
