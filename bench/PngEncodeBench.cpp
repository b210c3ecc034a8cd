// The output PNG's row filter and deflate settings, by measurement: encodes thumbnails with our
// writer (ISA-L) at each level and row filter, with libdeflate's levels 0 to 3, with zlib's strategies and levels
// (through libspng), with zlib in bands compressed on parallel threads, and with libpng's defaults (what the peers
// write), reporting time and size.
//   glimmerpane-png-encode-bench THUMBNAIL.png... [benchmark flags]
// (make the thumbnails with glimmerpane-thumb from the inputs of make-inputs.sh). A thumbnail
// whose PNG has no alpha is encoded as RGB, as glimmerpane-thumb writes opaque pictures.
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pngwriter/PngWriter.h"
#include "pngwriter/RowFilters.h"

namespace {

// Frees the context on every way out of a scope, including the early returns in Decode and the
// breaks in the benchmark loops.
struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// One decoded thumbnail, the input to all the encoders. The pixels are 8 bits a channel in rows
// with no padding, RGB or RGBA by the alpha flag, so an opaque picture 100 wide has a stride of
// 300 bytes.
struct Image {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
  std::vector<unsigned char> pixels;
  std::size_t Stride() const { return static_cast<std::size_t>(width) * (alpha ? 4 : 3); }
};

// Reads the header first, since the colour type decides the pixel format and that decides the
// buffer's size. On false the image may be partly filled and must be dropped, as main does.
bool Decode(const char* path, Image& image) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) return false;
  // Declared after the file, so it is destroyed first: the context reads through the FILE and must
  // not outlive it.
  Context ctx(spng_ctx_new(0));
  spng_set_png_file(ctx.get(), file.get());
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
  // Only the two colour types with an alpha channel count. A palette picture is expanded to RGB,
  // and as the decode below passes no flags, a tRNS chunk is not applied to it.
  image.alpha =
      ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  const int format = image.alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), format, &size) != 0) return false;
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.pixels.resize(size);
  return spng_decode_image(ctx.get(), image.pixels.data(), size, format, 0) == 0;
}

// Shows the size beside the time. The callers pass the size from their last iteration, which
// stands for all of them because each iteration encodes the same pixels.
void Report(benchmark::State& state, std::size_t bytes) { state.counters["KiB"] = static_cast<double>(bytes) / 1024; }

// Our writer (ISA-L) at a level and a row filter.
void BM_Ours(benchmark::State& state, const Image* image, gp::PngEncoding encoding) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> png = gp::EncodePng(static_cast<int>(image->width), static_cast<int>(image->height),
                                                        image->alpha, image->pixels.data(), image->Stride(), encoding);
    // An empty result is the writer's sign of failure. The loop has to be left after
    // SkipWithError, or it would go on encoding.
    if (png.empty()) {
      state.SkipWithError("encode failed");
      break;
    }
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  Report(state, bytes);
}

// One row of the table below: the name becomes the end of the benchmark's name, and the other
// three go to libspng as they are.
struct ZlibSetting {
  const char* name;
  int level;
  int strategy;
  int filter;
};
// Most rows change one thing at a time. The first four hold level 1 and SUB and vary the strategy;
// the RLE rows hold the strategy and vary the filter. The last one lets the encoder choose among
// all filters at level 6.
constexpr ZlibSetting kZlibSettings[] = {
    {"zlib1-default-sub", 1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_SUB},
    {"zlib1-filtered-sub", 1, Z_FILTERED, SPNG_FILTER_CHOICE_SUB},
    {"zlib1-rle-sub", 1, Z_RLE, SPNG_FILTER_CHOICE_SUB},
    {"zlib1-huffman-sub", 1, Z_HUFFMAN_ONLY, SPNG_FILTER_CHOICE_SUB},
    {"zlib1-rle-up", 1, Z_RLE, SPNG_FILTER_CHOICE_UP},
    {"zlib1-rle-paeth", 1, Z_RLE, SPNG_FILTER_CHOICE_PAETH},
    {"zlib1-rle-none", 1, Z_RLE, SPNG_FILTER_CHOICE_NONE},
    {"zlib1-default-none", 1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_NONE},
    {"zlib6-filtered-adaptive", 6, Z_FILTERED, SPNG_FILTER_CHOICE_ALL},
};

// zlib through libspng, the encoder the cache entries used.
void BM_Zlib(benchmark::State& state, const Image* image, ZlibSetting setting) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A context encodes one image, so each iteration needs a new one and its set-up is part of the
    // time.
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = image->width;
    ihdr.height = image->height;
    ihdr.bit_depth = 8;
    ihdr.color_type = image->alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx.get(), &ihdr);
    // The settings have to be in place before spng_encode_image, which starts the compressor with
    // them and, asked to finalize, writes the whole file in one call.
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, setting.level);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, setting.strategy);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, setting.filter);
    if (spng_encode_image(ctx.get(), image->pixels.data(), image->pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) !=
        0) {
      state.SkipWithError("encode failed");
      break;
    }
    int error = 0;
    // The call also stores the PNG's length in bytes. The buffer passes to the caller, so the
    // context's deleter will not release it and it is freed here.
    void* png = spng_get_png_buffer(ctx.get(), &bytes, &error);
    std::free(png);
  }
  Report(state, bytes);
}

// libpng's simplified writer with its defaults: the size the peers' files have.
void BM_Libpng(benchmark::State& state, const Image* image) {
  std::size_t bytes = 0;
  // Kept outside the loop so that later iterations reuse its memory.
  std::vector<unsigned char> out;
  for (auto _ : state) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image->width;
    png.height = image->height;
    png.format = image->alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With no output memory given, this only finds the length, which then sizes the buffer. The
    // zero row stride here and in the write means rows without padding, as Image holds them.
    png_image_write_get_memory_size(png, size, 0, image->pixels.data(), 0, nullptr);
    out.resize(size);
    // Goes in as the room available and comes back as the bytes written.
    png_alloc_size_t written = size;
    if (!png_image_write_to_memory(&png, out.data(), &written, 0, image->pixels.data(), 0, nullptr)) {
      state.SkipWithError("encode failed");
      break;
    }
    bytes = written;
  }
  Report(state, bytes);
}

// SUB-filtered rows in bands, each band deflated by zlib on a thread of its own into a
// byte-aligned piece (Z_SYNC_FLUSH; the last band finishes the stream), the pieces joined into
// one zlib stream whose checksum is combined from the bands'.
void BM_ZlibBands(benchmark::State& state, const Image* image, int bands, int strategy) {
  const std::size_t pixelBytes = image->alpha ? 4 : 3;
  const std::size_t rowBytes = image->width * pixelBytes;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Sized before the threads start and never resized while they run: each band writes only its
    // own element of the three vectors, so no lock is needed.
    std::vector<std::vector<std::uint8_t>> pieces(bands);
    std::vector<uLong> checksums(bands);
    std::vector<std::size_t> lengths(bands);
    auto work = [&](int band) {
      // Multiplying before dividing spreads the remainder and leaves no gap or overlap, as one
      // band's last row is the next one's first. 171 rows in 4 bands split at 42, 85 and 128.
      const std::uint32_t first = image->height * band / bands;
      const std::uint32_t last = image->height * (band + 1) / bands;
      // Each row takes one byte more than its pixels, for the filter type that PNG puts in front
      // of it.
      std::vector<std::uint8_t> filtered((last - first) * (rowBytes + 1));
      for (std::uint32_t y = first; y < last; ++y) {
        const std::uint8_t* row = image->pixels.data() + y * image->Stride();
        gp::FilterRow(gp::RowFilter::kSub, row, y > 0 ? row - image->Stride() : nullptr, rowBytes, pixelBytes,
                      filtered.data() + (y - first) * (rowBytes + 1));
      }
      z_stream stream{};
      // Negative window bits ask for raw deflate, without zlib's header and checksum. Those may
      // occur only once in the joined stream and are added after the bands are done.
      deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, strategy);
      // The bound is meant for a stream finished in one call, so the 16 bytes more leave room for
      // the flush marker. With enough room, the single deflate call below takes all the input.
      pieces[band].resize(deflateBound(&stream, filtered.size()) + 16);
      stream.next_in = filtered.data();
      stream.avail_in = static_cast<uInt>(filtered.size());
      stream.next_out = pieces[band].data();
      stream.avail_out = static_cast<uInt>(pieces[band].size());
      deflate(&stream, band + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH);
      pieces[band].resize(stream.total_out);
      deflateEnd(&stream);
      // The inner call, given no data, returns Adler-32's starting value.
      checksums[band] = adler32(adler32(0, nullptr, 0), filtered.data(), static_cast<uInt>(filtered.size()));
      lengths[band] = filtered.size();
    };
    std::vector<std::thread> threads;
    // Band 0 runs on the calling thread, so 4 bands start 3 threads. All must be joined before the
    // pieces are read.
    for (int band = 1; band < bands; ++band) threads.emplace_back(work, band);
    work(0);
    for (std::thread& thread : threads) thread.join();
    std::vector<std::uint8_t> stream = {0x78, 0x01};
    uLong checksum = checksums[0];
    for (int band = 0; band < bands; ++band) {
      stream.insert(stream.end(), pieces[band].begin(), pieces[band].end());
      // Combining needs the length of the second part's uncompressed data, hence the lengths kept
      // by band, and it must go in band order.
      if (band > 0) checksum = adler32_combine(checksum, checksums[band], static_cast<z_off_t>(lengths[band]));
    }
    // zlib stores the checksum with its highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(checksum >> shift));
    // The frame's bytes are 8 for the signature, 25 for IHDR (13 of data and 12 around it), 12
    // around IDAT's data and 12 for the empty IEND: 57 in all.
    bytes = stream.size() + 57;  // signature, IHDR, IDAT's frame and IEND
    benchmark::DoNotOptimize(stream.data());
  }
  Report(state, bytes);
}

// libdeflate at a level, on the rows filtered as our writer does (the writer's compressor before).
void BM_Libdeflate(benchmark::State& state, const Image* image, int level, gp::FilterChoice filter) {
  // The rows are filtered inside the timed loop, so the time covers filtering and compression
  // together, as it does for the other encoders.
  const std::size_t pixelBytes = image->alpha ? 4 : 3;
  const std::size_t rowBytes = image->width * pixelBytes;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> filtered(image->height * (rowBytes + 1));
    std::vector<std::uint8_t> scratch(rowBytes + 1);
    for (std::uint32_t y = 0; y < image->height; ++y) {
      const std::uint8_t* row = image->pixels.data() + y * image->Stride();
      gp::FilterRow(filter, row, y > 0 ? row - image->Stride() : nullptr, rowBytes, pixelBytes,
                    filtered.data() + y * (rowBytes + 1), scratch.data());
    }
    // Allocated in each iteration, so the compressor's set-up counts too, as it would for a single
    // thumbnail.
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
    const std::size_t compressed =
        libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), out.data(), out.size());
    // libdeflate returns 0 when the output does not fit, which the bound above rules out for a
    // working compressor.
    if (compressed == 0) {
      state.SkipWithError("encode failed");
      break;
    }
    bytes = compressed + 57;  // signature, IHDR, IDAT's frame and IEND
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, bytes);
}

// The same in bands with ISA-L's level 1: each band a raw deflate piece ended by a full flush
// (byte-aligned, not final) but the last, behind one zlib header, the checksum over all rows.
void BM_IsalBands(benchmark::State& state, const Image* image, int bands) {
  const std::size_t pixelBytes = image->alpha ? 4 : 3;
  const std::size_t rowBytes = image->width * pixelBytes;
  std::size_t bytes = 0;
  std::vector<std::uint8_t> joined;
  std::vector<std::uint8_t> rows;
  for (auto _ : state) {
    // One buffer for all bands, unlike the zlib version: the bands fill separate ranges of it, and
    // the checksum and the final comparison can then run over the rows in one piece.
    std::vector<std::uint8_t> filtered(image->height * (rowBytes + 1));
    std::vector<std::vector<std::uint8_t>> pieces(bands);
    auto work = [&](int band) {
      const std::uint32_t first = image->height * band / bands;
      const std::uint32_t last = image->height * (band + 1) / bands;
      for (std::uint32_t y = first; y < last; ++y) {
        const std::uint8_t* row = image->pixels.data() + y * image->Stride();
        gp::FilterRow(gp::RowFilter::kSub, row, y > 0 ? row - image->Stride() : nullptr, rowBytes, pixelBytes,
                      filtered.data() + y * (rowBytes + 1));
      }
      const std::size_t size = (last - first) * (rowBytes + 1);
      // Level 1 needs working memory from the caller. It is made inside the band's work because
      // two threads must not share it.
      std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL1_SMALL);  // as the writer uses
      // Room for data that does not shrink: 32000 bytes of rows get 32000 + 2000 + 1024 = 35024.
      pieces[band].resize(size + size / 16 + 1024);
      isal_zstream stream{};
      // The fields are set after this call because it resets level, buffer, flush and end of
      // stream to their defaults.
      isal_deflate_stateless_init(&stream);
      stream.level = 1;
      stream.level_buf = levelBuffer.data();
      stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
      stream.flush = band + 1 == bands ? NO_FLUSH : FULL_FLUSH;
      // Only the last band may mark its block as final; an inflater would stop at an earlier one
      // and lose the bands after it.
      stream.end_of_stream = band + 1 == bands;
      stream.next_in = filtered.data() + first * (rowBytes + 1);
      stream.avail_in = static_cast<std::uint32_t>(size);
      stream.next_out = pieces[band].data();
      stream.avail_out = static_cast<std::uint32_t>(pieces[band].size());
      isal_deflate_stateless(&stream);
      pieces[band].resize(stream.total_out);
    };
    std::vector<std::thread> threads;
    for (int band = 1; band < bands; ++band) threads.emplace_back(work, band);
    work(0);
    for (std::thread& thread : threads) thread.join();
    std::vector<std::uint8_t> stream = {0x78, 0x01};
    for (const auto& piece : pieces) stream.insert(stream.end(), piece.begin(), piece.end());
    // Adler-32 starts from 1. It is taken after the join, when all the rows are there.
    const std::uint32_t checksum = isal_adler32(1, filtered.data(), filtered.size());
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(checksum >> shift));
    bytes = stream.size() + 57;  // signature, IHDR, IDAT's frame and IEND
    // Moved out of the loop so that the last iteration's stream and rows can be checked once the
    // timing is over.
    joined = std::move(stream);
    rows = std::move(filtered);
  }
  // The joined stream must inflate to the rows, or the figure means nothing.
  std::vector<std::uint8_t> check(rows.size());
  uLongf checkSize = check.size();
  // Z_OK means that the stream ended properly and its checksum matched; the comparison then shows
  // that the bytes are the same rows in the same order.
  if (uncompress(check.data(), &checkSize, joined.data(), joined.size()) != Z_OK || check != rows) {
    state.SkipWithError("bands do not join");
  }
  Report(state, bytes);
}

struct FilterName {
  gp::FilterChoice filter;
  const char* name;
};
constexpr FilterName kFilters[] = {{gp::FilterChoice::kNone, "none"},
                                   {gp::FilterChoice::kSub, "sub"},
                                   {gp::FilterChoice::kUp, "up"},
                                   {gp::FilterChoice::kPaeth, "paeth"},
                                   {gp::FilterChoice::kAdaptive, "adaptive"}};

}  // namespace

int main(int argc, char** argv) {
  // Takes the benchmark flags out of argv, so what is left is file names.
  benchmark::Initialize(&argc, argv);
  static std::vector<Image> images;
  for (int i = 1; i < argc; ++i) {
    Image image;
    if (!Decode(argv[i], image)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string path = argv[i];
    // Without a slash the search gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    image.name = path.substr(path.find_last_of('/') + 1);
    images.push_back(std::move(image));
  }
  // A loop of its own, after all the images are read: the benchmarks keep pointers to the
  // elements, and another push_back could move them.
  for (const Image& image : images) {
    // Registers one benchmark as "file/variant". Each thumbnail gets 56: 20 for ISA-L, 20 for
    // libdeflate, 9 for zlib, 6 in bands and 1 for libpng.
    const auto add = [&](const std::string& name, auto&&... args) {
      benchmark::RegisterBenchmark((image.name + "/" + name).c_str(), args...)->Unit(benchmark::kMicrosecond);
    };
    for (int level = 0; level <= 3; ++level) {
      for (const FilterName& filter : kFilters) {
        add("isal" + std::to_string(level) + "-" + filter.name, BM_Ours, &image, gp::PngEncoding{filter.filter, level});
      }
    }
    for (int level = 0; level <= 3; ++level) {
      for (const FilterName& filter : kFilters) {
        add("libdeflate" + std::to_string(level) + "-" + filter.name, BM_Libdeflate, &image, level, filter.filter);
      }
    }
    for (const ZlibSetting& setting : kZlibSettings) add(setting.name, BM_Zlib, &image, setting);
    for (const int bands : {2, 4}) {
      add("zlib1-default-sub-" + std::to_string(bands) + "bands", BM_ZlibBands, &image, bands, Z_DEFAULT_STRATEGY);
      add("zlib1-rle-sub-" + std::to_string(bands) + "bands", BM_ZlibBands, &image, bands, Z_RLE);
    }
    for (const int bands : {2, 4}) add("isal1-sub-" + std::to_string(bands) + "bands", BM_IsalBands, &image, bands);
    add("libpng-defaults", BM_Libpng, &image);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
