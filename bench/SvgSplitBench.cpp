// Where drawing an SVG in parts on threads starts to pay, and how many parts: the SVG provider
// in process on generated drawings of N shapes (as make-inputs.sh's dense SVG), whole and split.
//   glimmerpane-svg-split-bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "base/UniqueFd.h"
#include "providers/svg/SvgParallel.h"

namespace {

namespace fs = std::filesystem;

// Circles, paths and rotated rectangles over shared gradients, translucent, on 1600 x 1200.
std::string Drawing(int shapes) {
  // A fixed seed, so for one shape count the whole drawing and each split into parts work on the
  // same document.
  std::mt19937 random(7);
  const auto uniform = [&](double low, double high) { return std::uniform_real_distribution(low, high)(random); };
  std::string out = "<svg xmlns='http://www.w3.org/2000/svg' width='1600' height='1200' viewBox='0 0 1600 1200'><defs>";
  char buffer[400];
  // Gives l0 to l29 and r0 to r29, the ids the fills below refer to.
  for (int i = 0; i < 30; ++i) {
    std::snprintf(
        buffer, sizeof buffer,
        "<linearGradient id='l%d'><stop offset='0' stop-color='#%06x'/><stop offset='1' "
        "stop-color='#%06x' stop-opacity='0.4'/></linearGradient><radialGradient id='r%d'><stop "
        "offset='0' stop-color='#%06x'/><stop offset='1' stop-color='#%06x' stop-opacity='0'/></radialGradient>",
        i, unsigned(random() & 0xFFFFFF), unsigned(random() & 0xFFFFFF), i, unsigned(random() & 0xFFFFFF),
        unsigned(random() & 0xFFFFFF));
    out += buffer;
  }
  out += "</defs>";
  for (int i = 0; i < shapes; ++i) {
    const double x = uniform(0, 1600);
    const double y = uniform(0, 1200);
    // The index alone picks the shape and its fill: shape 31 is a path (31 % 3 = 1) filled with
    // l1.
    const char kind = i % 2 ? 'l' : 'r';
    const int gradient = i % 30;
    if (i % 3 == 0) {
      std::snprintf(buffer, sizeof buffer,
                    "<circle cx='%.1f' cy='%.1f' r='%.1f' fill='url(#%c%d)' stroke='#333' opacity='0.8'/>", x, y,
                    uniform(4, 60), kind, gradient);
    } else if (i % 3 == 1) {
      std::snprintf(buffer, sizeof buffer,
                    "<path d='M%.1f,%.1f Q%.1f,%.1f %.1f,%.1f T%.1f,%.1f Z' fill='url(#%c%d)' fill-opacity='0.7'/>", x,
                    y, x + uniform(-80, 80), y + uniform(-80, 80), x + uniform(-80, 80), y + uniform(-80, 80),
                    x + uniform(-80, 80), y + uniform(-80, 80), kind, gradient);
    } else {
      // The rotation is about the rectangle's own corner (x, y), so a shape stays near its place.
      std::snprintf(buffer, sizeof buffer,
                    "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' rx='6' fill='url(#%c%d)' transform='rotate(%d "
                    "%.1f %.1f)'/>",
                    x, y, uniform(5, 90), uniform(5, 90), kind, gradient, i % 90, x, y);
    }
    out += buffer;
  }
  return out + "</svg>";
}

// range(0): shapes; range(1): parts, 1 drawing the document whole.
void BM_SvgParts(benchmark::State& state) {
  const int shapes = static_cast<int>(state.range(0));
  const auto parts = static_cast<std::size_t>(state.range(1));
  const fs::path path = fs::temp_directory_path() / ("gp-svg-split-" + std::to_string(shapes) + ".svg");
  // The stream is a temporary, closed at the end of this statement, so the whole document is in
  // the file before it is opened and measured below.
  std::ofstream(path) << Drawing(shapes);
  // For one part the first limit is as high as it goes, so that no drawing is split; otherwise it
  // is 0, so that even the smallest one is and the gain or loss shows at each size.
  const gp::SvgSplitLimits limits =
      parts == 1 ? gp::SvgSplitLimits{std::numeric_limits<std::size_t>::max(), 1} : gp::SvgSplitLimits{0, parts};
  const std::unique_ptr<gp::ThumbnailProvider> provider = gp::MakeSvgProvider(limits);
  const gp::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> head(gp::SourceFile::kHeadBytes);
  // A failed read gives -1, taken as 0 so that the head ends up empty instead of huge. A document
  // shorter than the head shrinks it to what was read.
  head.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fd.get(), head.data(), head.size(), 0))));
  const gp::SourceFile file(path.string(), fd.get(), fs::file_size(path), head);
  // Only Render is timed; writing the file, opening it and reading its head are done once, before.
  for (auto _ : state) {
    gp::Picture picture;
    if (provider->Render(file, {256, 256}, picture) != gp::Verdict::kOk) {
      state.SkipWithError("no thumbnail");
      break;
    }
    benchmark::DoNotOptimize(picture.bgra.data());
  }
  // Reached after a failure as well, since that only breaks out of the loop.
  fs::remove(path);
}
// Seven shape counts by five part counts give 35 runs. Real time is what counts, because the
// calling thread's CPU time would leave out the work done on the other threads.
BENCHMARK(BM_SvgParts)
    ->ArgsProduct({{100, 200, 300, 400, 600, 1000, 5000}, {1, 2, 3, 4, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
