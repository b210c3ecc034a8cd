// In-process cost of LoadShellThumbnail per family on the large inputs of make-inputs.sh, at a
// 256 x 256 box with transparency. Without process start-up and PNG writing this is the figure
// the providers' owners can act on; compare.sh gives the whole-program one. The thumbnail host's
// share is shown for a few inputs: the registry alone in this process, the host kept warm (as
// the window keeps it) and a host started for each request. JpegScan/ sets a baseline JPEG's
// scan decoded by libjpeg alone beside its decode on threads.
//   glimmerpane-bench [--inputs=DIR] [benchmark flags]   (or GP_BENCH_INPUTS=DIR)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imagepack/ImgBitmap.h"
#include "platform/windows/Ole32.h"
#include "platform/windows/WinTypes.h"
#include "providers/core/Registry.h"
#include "providers/jpeg/JpegDecoder.h"
#include "providers/jpeg/JpegFamily.h"
#include "service/ThumbnailService.h"
#include "service/host/ThumbnailHost.h"
#include "shellthumb/ShellFunctions.h"

namespace {

namespace fs = std::filesystem;

struct Family {
  const char* family;
  const char* file;  // as make-inputs.sh names it; the benchmark is called family/file
};

constexpr Family kFamilies[] = {
    {"PNG", "rgba-4000.png"},
    {"PNG", "tiny-16.png"},
    {"JPEG", "photo-24mp.jpg"},
    {"JPEG", "photo-24mp-progressive.jpg"},
    {"SVG", "dense-5000.svg"},
    {"Video", "h264-1080p.mp4"},
    {"Video", "h264-4k.mp4"},
    {"Video", "mpeg4-720p.avi"},
    {"Video", "wmv2-720p.wmv"},
    {"GIF", "anim-1600.gif"},
    {"WebP", "photo-24mp.webp"},
    {"TIFF", "photo-12mp.tif"},
    {"JPEG", "phone-12mp-orient6.jpg"},
    {"PNG", "small-800x600.png"},
    {"PNG", "interlaced-16mp.png"},
    {"SVG", "icon-3k.svg"},
    {"PNG", "photo-16mp-interlaced.png"},
    {"PNG", "photo-800x600.png"},
    {"PNG", "photo-rgba-4000.png"},
};

constexpr int kBox = 256;

// The inputs whose cost per request the host is measured on.
constexpr const char* kHostInputs[] = {"tiny-16.png", "photo-24mp.jpg", "dense-5000.svg", "h264-1080p.mp4"};

// A host per request is the program spawned, as the shell always starts it; a direct worker is
// forked from this process without a host (the command line's single request).
enum class Route { kRegistryInProcess, kWarmHost, kHostPerRequest, kDirectWorker };

void BM_LoadShellThumbnail(benchmark::State& state, const WideString& path) {
  for (auto _ : state) {
    TImgBitmap thumbnail;
    if (!LoadShellThumbnail(path, thumbnail, kBox, kBox, true)) {
      state.SkipWithError("no thumbnail");
      break;
    }
    benchmark::DoNotOptimize(thumbnail.Width());
  }
}

void BM_Route(benchmark::State& state, const std::string& path, Route route) {
  const gp::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const gp::UniqueFd folder(::open(fs::path(path).parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  gp::thumbhost::ThumbnailHost warm;
  for (auto _ : state) {
    gp::Picture picture;
    bool ok = false;
    if (route == Route::kRegistryInProcess) {
      gp::Rendering rendering = gp::RenderOpenedFile(file.get(), path, {kBox, kBox}, false);
      ok = rendering.verdict == gp::Verdict::kOk && !rendering.picture.Empty();
      picture = std::move(rendering.picture);
    } else if (route == Route::kWarmHost) {
      ok = warm.Render(file.get(), folder.get(), {kBox, kBox}, picture) == gp::thumbhost::HostResult::kPicture;
    } else {
      gp::thumbhost::HostOptions options;
      if (route == Route::kDirectWorker) options.directRender = &gp::thumbhost::RenderWithRegistry;
      gp::thumbhost::ThumbnailHost started(options);
      started.ServeDirectlyWhileSingleThreaded(route == Route::kDirectWorker);
      ok = started.Render(file.get(), folder.get(), {kBox, kBox}, picture) == gp::thumbhost::HostResult::kPicture;
    }
    if (!ok) {
      state.SkipWithError("no thumbnail");
      break;
    }
    benchmark::DoNotOptimize(picture.width);
  }
}

// A baseline JPEG rendered by the JPEG provider in this process (this program's copy, not the
// module's), its scan decoded on one thread (libjpeg alone) or on as many as the decoder takes.
void BM_JpegThreads(benchmark::State& state, const std::string& path, int threads) {
  const gp::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> head(gp::SourceFile::kHeadBytes);
  head.resize(static_cast<std::size_t>(std::max<ssize_t>(::pread(file.get(), head.data(), head.size(), 0), 0)));
  const gp::SourceFile source(path, file.get(), fs::file_size(path), head);
  const auto provider = gp::MakeJpegProvider();
  gp::SetParallelScanForTesting(threads, 0);
  // The CPU time of every thread of the process, not only the timing one: what the threads cost.
  const auto processCpu = [] {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  };
  const double cpuBefore = processCpu();
  for (auto _ : state) {
    gp::Picture picture;
    if (provider->Render(source, {kBox, kBox}, picture) != gp::Verdict::kOk) {
      state.SkipWithError("no thumbnail");
      break;
    }
    benchmark::DoNotOptimize(picture.width);
  }
  state.counters["all_threads_cpu_ms"] = benchmark::Counter(
      (processCpu() - cpuBefore) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
  gp::SetParallelScanForTesting(0, 0);
}

// --inputs=DIR wins over GP_BENCH_INPUTS; without either, the folder make-inputs.sh fills by
// default (build-bench/inputs, beside this program's bin folder). Removes the flag from argv.
fs::path TakeInputsFolder(int& argc, char** argv, const char* program) {
  constexpr std::string_view kFlag = "--inputs=";
  fs::path folder;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kFlag.size()) == kFlag) {
      folder = arg.substr(kFlag.size());
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (folder.empty()) {
    if (const char* env = std::getenv("GP_BENCH_INPUTS"); env && *env) folder = env;
  }
  if (folder.empty()) {
    std::error_code ignored;
    folder = fs::canonical("/proc/self/exe", ignored).parent_path().parent_path() / "inputs";
    if (folder.empty()) folder = fs::path(program).parent_path() / ".." / "inputs";
  }
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = TakeInputsFolder(argc, argv, argv[0]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Every iteration renders: with the cache, all but the first would be answered from it.
  UseThumbnailCache(false);

  int registered = 0;
  for (const Family& family : kFamilies) {
    const fs::path input = fs::absolute(folder / family.file);
    const std::string name = std::string(family.family) + "/" + family.file;
    std::error_code ignored;
    if (!fs::is_regular_file(input, ignored)) {
      std::fprintf(stderr, "skipping %s: no %s\n", name.c_str(), input.c_str());
      continue;
    }
    // Wall time: the work is done in the thumbnail host's worker, not on this thread.
    benchmark::RegisterBenchmark(name.c_str(), BM_LoadShellThumbnail, FileSystemToWide(input.string()))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    ++registered;
  }
  for (const char* file : kHostInputs) {
    const fs::path input = fs::absolute(folder / file);
    std::error_code ignored;
    if (!fs::is_regular_file(input, ignored)) continue;
    for (const auto& [route, label] :
         {std::pair{Route::kRegistryInProcess, "registry-in-process"}, std::pair{Route::kWarmHost, "warm-host"},
          std::pair{Route::kHostPerRequest, "host-per-request"}, std::pair{Route::kDirectWorker, "direct-worker"}}) {
      const std::string name = std::string("Host/") + label + "/" + file;
      benchmark::RegisterBenchmark(name.c_str(), BM_Route, input.string(), route)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (const char* file : {"phone-12mp-orient6.jpg", "photo-24mp.jpg"}) {
    const fs::path input = fs::absolute(folder / file);
    std::error_code ignored;
    if (!fs::is_regular_file(input, ignored)) continue;
    for (const auto& [threads, label] : {std::pair{1, "one-thread"}, std::pair{0, "threads"}}) {
      const std::string name = std::string("JpegScan/") + label + "/" + file;
      benchmark::RegisterBenchmark(name.c_str(), BM_JpegThreads, input.string(), threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  if (registered == 0) {
    std::fprintf(stderr, "no inputs in %s: run bench/make-inputs.sh %s\n", folder.c_str(), folder.c_str());
    return 1;
  }

  // The window's thread has OLE initialised for its whole life; so does this one.
  OleInitialize(nullptr);
  benchmark::RunSpecifiedBenchmarks();
  OleUninitialize();
  benchmark::Shutdown();
  return 0;
}
