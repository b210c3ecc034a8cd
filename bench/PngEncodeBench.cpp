// The output PNG's deflate settings, by measurement: encodes thumbnails with libspng at each zlib
// strategy and level and row filter, and with our writer (libdeflate), reporting time and size.
//   glimmerpane-png-encode-bench THUMBNAIL.png... [benchmark flags]
// (make the thumbnails with glimmerpane-thumb from the inputs of make-inputs.sh).
#include <benchmark/benchmark.h>
#include <spng.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pngwriter/PngWriter.h"
#include "platform/posix/UniqueFd.h"

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

struct Image {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgba;
};

bool Decode(const char* path, Image& image) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) return false;
  Context ctx(spng_ctx_new(0));
  spng_set_png_file(ctx.get(), file.get());
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return false;
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.rgba.resize(size);
  return spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
}

struct Setting {
  const char* name;
  int level;
  int strategy;
  int filter;
};
constexpr Setting kSettings[] = {
    {"level1/default/sub", 1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_SUB},
    {"level1/filtered/sub", 1, Z_FILTERED, SPNG_FILTER_CHOICE_SUB},
    {"level1/rle/sub", 1, Z_RLE, SPNG_FILTER_CHOICE_SUB},
    {"level1/huffman/sub", 1, Z_HUFFMAN_ONLY, SPNG_FILTER_CHOICE_SUB},
    {"level1/rle/up", 1, Z_RLE, SPNG_FILTER_CHOICE_UP},
    {"level1/rle/paeth", 1, Z_RLE, SPNG_FILTER_CHOICE_PAETH},
    {"level1/huffman/none", 1, Z_HUFFMAN_ONLY, SPNG_FILTER_CHOICE_NONE},
    {"level1/rle/none", 1, Z_RLE, SPNG_FILTER_CHOICE_NONE},
    {"level0/stored/none", 0, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_NONE},
    {"level1/default/none", 1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_NONE},
    {"level3/filtered/sub", 3, Z_FILTERED, SPNG_FILTER_CHOICE_SUB},
    {"level6/default/all", 6, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_ALL},
};

void BM_Encode(benchmark::State& state, const Image* image, Setting setting) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = image->width;
    ihdr.height = image->height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx.get(), &ihdr);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, setting.level);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, setting.strategy);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, setting.filter);
    if (spng_encode_image(ctx.get(), image->rgba.data(), image->rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
      state.SkipWithError("encode failed");
      break;
    }
    int error = 0;
    void* png = spng_get_png_buffer(ctx.get(), &bytes, &error);
    std::free(png);
  }
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}

// What glimmerpane-thumb writes, into memory.
void BM_OurWriter(benchmark::State& state, const Image* image) {
  const gp::UniqueFd fd(::memfd_create("png", MFD_CLOEXEC));
  for (auto _ : state) {
    if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0 ||
        !gp::WritePng(fd.get(), static_cast<int>(image->width), static_cast<int>(image->height), true,
                      image->rgba.data(), static_cast<std::size_t>(image->width) * 4)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  struct stat info {};
  ::fstat(fd.get(), &info);
  state.counters["KiB"] = static_cast<double>(info.st_size) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static std::vector<Image> images;
  for (int i = 1; i < argc; ++i) {
    Image image;
    if (!Decode(argv[i], image)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string path = argv[i];
    image.name = path.substr(path.find_last_of('/') + 1);
    images.push_back(std::move(image));
  }
  for (const Image& image : images) {
    for (const Setting& setting : kSettings) {
      benchmark::RegisterBenchmark((image.name + "/" + setting.name).c_str(), BM_Encode, &image, setting)
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark((image.name + "/ours").c_str(), BM_OurWriter, &image)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
