#include "providers/core/PluginProvider.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace gp {
namespace {

// The folder of the object holding this code: libglimmerpane-providers.so, or a program that links the
// providers statically.
std::filesystem::path OwnFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&MakePluginProvider), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ignored;
  return std::filesystem::canonical(info.dli_fname, ignored).parent_path();
}

class PluginProvider final : public ThumbnailProvider {
 public:
  PluginProvider(const char* name, const char* moduleFile, Recognizer recognizes, Recognizer needsLongerHead)
      : name_(name), moduleFile_(moduleFile), recognizes_(recognizes), needsLongerHead_(needsLongerHead) {}

  const char* Name() const override { return name_; }
  bool Recognizes(std::span<const std::uint8_t> head) const override { return recognizes_(head); }
  bool NeedsLongerHead(std::span<const std::uint8_t> head) const override {
    return needsLongerHead_ != nullptr && needsLongerHead_(head);
  }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    const ThumbnailProvider* loaded = Load();
    return loaded != nullptr ? loaded->Render(file, box, out) : Verdict::Broken(loadFailure_);
  }

 private:
  const ThumbnailProvider* Load() const {
    std::call_once(once_, [this] {
      const std::filesystem::path folder = OwnFolder();
      for (const auto& candidate : {folder / moduleFile_, folder.parent_path() / "lib" / moduleFile_}) {
        // Kept loaded for the life of the process, like the provider that comes from it.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
          // The first candidate's error says most: it is where the module is meant to be.
          const char* error = ::dlerror();
          if (loadFailure_.empty()) loadFailure_ = error != nullptr ? error : candidate.string() + " cannot be loaded";
          continue;
        }
        using Create = void (*)(std::unique_ptr<ThumbnailProvider>&);
        if (auto create = reinterpret_cast<Create>(::dlsym(module, "GpCreateThumbnailProvider"))) create(loaded_);
        if (loaded_) return;
        loadFailure_ = candidate.string() + " has no provider";
        ::dlclose(module);
      }
    });
    return loaded_.get();
  }

  const char* name_;
  const char* moduleFile_;
  Recognizer recognizes_;
  Recognizer needsLongerHead_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<ThumbnailProvider> loaded_;
  mutable std::string loadFailure_;  // why loaded_ is null, as dlopen said
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakePluginProvider(const char* name, const char* moduleFile, Recognizer recognizes,
                                                      Recognizer needsLongerHead) {
  return std::make_unique<PluginProvider>(name, moduleFile, recognizes, needsLongerHead);
}

}  // namespace gp
