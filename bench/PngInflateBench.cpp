// Where a PNG thumbnail's time goes, against the floor of its inflate: the file's image data
// (its IDAT chunks joined) inflated alone by zlib, ISA-L (both streaming through a 256 KiB
// buffer, as a decoder that never holds the image does) and libdeflate (the whole image at once),
// then libspng's rows (inflate, un-filtering and unpacking into the provider's pixel format)
// and the provider's whole decode into a 256 x 256 box (the box filter on top).
//   glimmerpane-png-inflate-bench FILE.png... [benchmark flags]
// The rows and the thumbnail are read from memory: the file's reading is not in them.
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "providers/core/PngDecode.h"
#include "providers/core/SpngContext.h"

namespace {

constexpr std::size_t kStreamBuffer = 256 * 1024;

struct PngFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> idat;  // the image data's zlib stream, its chunks joined
  std::size_t inflatedSize = 0;    // the filtered rows, as the stream holds them
  bool interlaced = false;
  bool opaque = false;
};

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The same inflate as the provider's, through a buffer that is overwritten, so that the
// image is never held; returns the bytes inflated (0 on error).
std::size_t InflateWithZlib(const PngFile& png, std::vector<std::uint8_t>& buffer) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  stream.next_in = const_cast<Bytef*>(png.idat.data());
  stream.avail_in = static_cast<uInt>(png.idat.size());
  std::size_t total = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    total += buffer.size() - stream.avail_out;
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? total : 0;
}

std::size_t InflateWithIsal(const PngFile& png, std::vector<std::uint8_t>& buffer) {
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_ZLIB;
  state->next_in = const_cast<std::uint8_t*>(png.idat.data());
  state->avail_in = static_cast<std::uint32_t>(png.idat.size());
  std::size_t total = 0;
  while (state->block_state != ISAL_BLOCK_FINISH) {
    state->next_out = buffer.data();
    state->avail_out = static_cast<std::uint32_t>(buffer.size());
    if (isal_inflate(state.get()) != ISAL_DECOMP_OK) return 0;
    const std::size_t produced = buffer.size() - state->avail_out;
    if (produced == 0 && state->block_state != ISAL_BLOCK_FINISH) return 0;
    total += produced;
  }
  return total;
}

bool Load(const char* path, PngFile& png) {
  std::ifstream in(path, std::ios::binary);
  png.bytes.assign(std::istreambuf_iterator<char>(in), {});
  png.name = path;
  if (const auto slash = png.name.rfind('/'); slash != std::string::npos) png.name.erase(0, slash + 1);
  const std::vector<std::uint8_t>& b = png.bytes;
  if (b.size() < 33 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return false;
  const std::uint8_t colourType = b[25];
  png.interlaced = b[28] != 0;
  bool trns = false;
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::size_t length = Be32(b.data() + at);
    if (at + 12 + length > b.size()) return false;
    if (std::memcmp(b.data() + at + 4, "IDAT", 4) == 0)
      png.idat.insert(png.idat.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      b.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    if (std::memcmp(b.data() + at + 4, "tRNS", 4) == 0) trns = true;
    at += 12 + length;
  }
  png.opaque = (colourType == 0 || colourType == 2 || colourType == 3) && !trns;
  std::vector<std::uint8_t> buffer(kStreamBuffer);
  png.inflatedSize = InflateWithZlib(png, buffer);
  return png.inflatedSize != 0;
}

void Report(benchmark::State& state, const PngFile& png) {
  state.counters["MiB_in"] = static_cast<double>(png.idat.size()) / (1 << 20);
  state.counters["MiB_out"] = static_cast<double>(png.inflatedSize) / (1 << 20);
}

void RegisterFile(const std::shared_ptr<PngFile>& png) {
  const std::string& name = png->name;
  benchmark::RegisterBenchmark(("Inflate/zlib/" + name).c_str(), [png](benchmark::State& state) {
    std::vector<std::uint8_t> buffer(kStreamBuffer);
    for (auto _ : state) benchmark::DoNotOptimize(InflateWithZlib(*png, buffer));
    Report(state, *png);
  });
  benchmark::RegisterBenchmark(("Inflate/isal/" + name).c_str(), [png](benchmark::State& state) {
    std::vector<std::uint8_t> buffer(kStreamBuffer);
    for (auto _ : state) benchmark::DoNotOptimize(InflateWithIsal(*png, buffer));
    Report(state, *png);
  });
  benchmark::RegisterBenchmark(("Inflate/libdeflate-whole/" + name).c_str(), [png](benchmark::State& state) {
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                   libdeflate_free_decompressor);
    std::vector<std::uint8_t> out(png->inflatedSize);
    for (auto _ : state) {
      std::size_t produced = 0;
      const auto result =
          libdeflate_zlib_decompress(d.get(), png->idat.data(), png->idat.size(), out.data(), out.size(), &produced);
      if (result != LIBDEFLATE_SUCCESS) state.SkipWithError("libdeflate refused the stream");
      benchmark::DoNotOptimize(out.data());
    }
    Report(state, *png);
  });
  // The provider's pixel format: opaque interlaced rows as RGB, every other row as RGBA.
  benchmark::RegisterBenchmark(("Decode/spng-rows/" + name).c_str(), [png](benchmark::State& state) {
    const int format = png->interlaced && png->opaque ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    for (auto _ : state) {
      gp::SpngContext ctx(spng_ctx_new(0));
      spng_set_png_buffer(ctx.get(), png->bytes.data(), png->bytes.size());
      spng_ihdr ihdr{};
      spng_get_ihdr(ctx.get(), &ihdr);
      std::vector<std::uint8_t> row(static_cast<std::size_t>(ihdr.width) * (format == SPNG_FMT_RGB8 ? 3 : 4));
      if (spng_decode_image(ctx.get(), nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0) {
        state.SkipWithError("libspng refused the file");
        break;
      }
      int status = 0;
      while (status == 0) status = spng_decode_row(ctx.get(), row.data(), row.size());
      if (status != SPNG_EOI) state.SkipWithError("libspng stopped before the end");
      benchmark::DoNotOptimize(row.data());
    }
    Report(state, *png);
  });
  benchmark::RegisterBenchmark(("Decode/thumbnail-256/" + name).c_str(), [png](benchmark::State& state) {
    for (auto _ : state) {
      gp::Picture picture;
      const gp::Verdict verdict = gp::DecodePngBytes(png->bytes, gp::Box{256, 256}, picture);
      if (verdict != gp::Verdict::kOk) state.SkipWithError("the provider refused the file");
      benchmark::DoNotOptimize(picture);
    }
    Report(state, *png);
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.png... [benchmark flags]\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    auto png = std::make_shared<PngFile>();
    if (!Load(argv[i], *png)) {
      std::fprintf(stderr, "%s: not a PNG whose image data zlib inflates\n", argv[i]);
      return 1;
    }
    RegisterFile(png);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
