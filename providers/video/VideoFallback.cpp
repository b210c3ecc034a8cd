#include "providers/video/VideoFallback.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>

namespace gp {
namespace {

// GP_VIDEO_FALLBACK_BESIDE is the module's path from the folder of the video module;
// GP_VIDEO_FALLBACK_FROM_PROGRAM from the folder of a program that links the provider itself
// (the tests, the fuzz targets), which sits in bin/ beside lib/.
std::filesystem::path OwnFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&DebianFfmpegProvider), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ignored;
  return std::filesystem::canonical(info.dli_fname, ignored).parent_path();
}

struct Fallback {
  std::unique_ptr<ThumbnailProvider> provider;
  std::string failure;
};

Fallback Load() {
  Fallback loaded;
  const std::filesystem::path folder = OwnFolder();
  for (const auto& candidate : {folder / GP_VIDEO_FALLBACK_BESIDE, folder / GP_VIDEO_FALLBACK_FROM_PROGRAM}) {
    std::error_code missing;
    if (!std::filesystem::exists(candidate, missing)) continue;
    // Kept loaded for the life of the process, like the provider that comes from it.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* error = ::dlerror();
      loaded.failure = error != nullptr ? error : candidate.string() + " cannot be loaded";
      continue;
    }
    using Create = void (*)(std::unique_ptr<ThumbnailProvider>&);
    if (auto create = reinterpret_cast<Create>(::dlsym(module, "GpCreateThumbnailProvider"))) create(loaded.provider);
    if (loaded.provider) return loaded;
    loaded.failure = candidate.string() + " has no provider";
    ::dlclose(module);
  }
  if (loaded.failure.empty()) loaded.failure = "the module with Debian's FFmpeg is not installed";
  return loaded;
}

}  // namespace

const ThumbnailProvider* DebianFfmpegProvider(std::string& failure) {
  static const Fallback fallback = Load();
  failure = fallback.failure;
  return fallback.provider.get();
}

}  // namespace gp
