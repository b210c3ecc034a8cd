// PNG thumbnails through libspng. Plain images stream row by row into the Downscaler, so a
// large PNG is never held whole; Adam7 images are gathered into a bounded buffer first,
// because their rows only complete in the last pass.
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "providers/Downscaler.h"
#include "providers/RasterIcc.h"
#include "providers/RasterInput.h"
#include "providers/RasterLimits.h"
#include "providers/Registry.h"

namespace gp {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Largest ancillary chunk we accept (an ICC profile is the biggest in practice), and the
// total kept in memory across chunks.
constexpr std::size_t kMaxChunkBytes = 16u * 1024 * 1024;
constexpr std::size_t kMaxChunkCacheBytes = 64u * 1024 * 1024;
// Interlaced images are gathered in memory: at full resolution up to this many pixels, on
// a coarser Adam7 grid above it.
constexpr std::uint64_t kMaxInterlacedBufferPixels = 16ull * 1024 * 1024;

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

int ReadFromFd(spng_ctx*, void* user, void* dest, std::size_t length) {
  auto* reader = static_cast<FdReader*>(user);
  return reader->Read(dest, length) == length ? 0 : SPNG_IO_EOF;
}

// Adam7 pass geometry (first row, row step, first column, column step).
struct Pass {
  int y0, dy, x0, dx;
};
constexpr std::array<Pass, 7> kAdam7 = {{{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                         {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}}};

// Pixels on a grid of step g (every g-th row and column) are complete after this many
// passes; every row those passes deliver lies on the grid.
int PassesForGrid(int step) {
  switch (step) {
    case 8: return 1;
    case 4: return 3;
    case 2: return 5;
    default: return 7;
  }
}

class PngDecode {
 public:
  PngDecode(const SourceFile& file, Box box) : reader_(file.Fd()), box_(box) {}

  Verdict Run(Picture& out) {
    ctx_.reset(spng_ctx_new(0));
    if (!ctx_) return Verdict::kBroken;
    spng_ctx* ctx = ctx_.get();
    spng_set_png_stream(ctx, ReadFromFd, &reader_);
    spng_set_image_limits(ctx, kMaxRasterSide, kMaxRasterSide);
    spng_set_chunk_limits(ctx, kMaxChunkBytes, kMaxChunkCacheBytes);
    // A damaged ancillary chunk (text, time) costs only that chunk, as in other viewers.
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);

    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx, &ihdr) != 0) return Verdict::kBroken;
    if (!WithinRasterLimits(ihdr.width, ihdr.height)) return Verdict::kBroken;
    width_ = static_cast<int>(ihdr.width);
    height_ = static_cast<int>(ihdr.height);
    fit_ = FitInBox(width_, height_, box_, false);

    int flags = SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE;
    PrepareColour(flags);
    // Opaque Adam7 images are gathered at three bytes a pixel: a quarter less memory.
    spng_trns trns{};
    const bool rgb = ihdr.interlace_method != 0 && !icc_ && spng_get_trns(ctx, &trns) != 0 &&
                     (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                      ihdr.color_type == SPNG_COLOR_TYPE_INDEXED);
    channels_ = rgb ? 3 : 4;
    if (spng_decode_image(ctx, nullptr, 0, rgb ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8, flags) != 0) return Verdict::kBroken;
    rowBytes_ = static_cast<std::size_t>(width_) * channels_;

    const bool ok = ihdr.interlace_method != 0 ? DecodeInterlaced(out) : DecodeRows(out);
    return ok ? Verdict::kOk : Verdict::kBroken;
  }

 private:
  // An iCCP profile is converted to sRGB; failing that, a gAMA without sRGB is applied by
  // libspng so the picture displays as its author meant. sRGB needs nothing.
  void PrepareColour(int& flags) {
    spng_iccp iccp{};
    if (spng_get_iccp(ctx_.get(), &iccp) == 0 && iccp.profile != nullptr) {
      icc_ = IccToSrgb::FromProfile(
          {reinterpret_cast<const std::uint8_t*>(iccp.profile), iccp.profile_len});
      if (icc_) return;
    }
    std::uint8_t intent = 0;
    if (spng_get_srgb(ctx_.get(), &intent) == 0) return;
    double gamma = 0;
    if (spng_get_gama(ctx_.get(), &gamma) == 0 && gamma > 0) flags |= SPNG_DECODE_GAMMA;
  }

  void Convert(std::uint8_t* rgba, std::size_t count) const {
    if (icc_) icc_->ConvertRgba(rgba, count);
  }

  // Rows stream straight into the Downscaler; a decode error keeps the rows before it.
  bool DecodeRows(Picture& out) {
    std::vector<std::uint8_t> row(rowBytes_);
    Downscaler scaler(width_, height_, fit_.width, fit_.height, RowFormat::kRgba8);
    int status = 0;
    while (status == 0) {
      status = spng_decode_row(ctx_.get(), row.data(), row.size());
      if (status != 0 && status != SPNG_EOI) break;
      Convert(row.data(), static_cast<std::size_t>(width_));
      scaler.PushRows(row.data(), row.size(), 1);
    }
    if (scaler.RowsPushed() == 0) return false;
    out = scaler.Finish();
    return true;
  }

  // Gathers the image on the finest Adam7 grid that fits the buffer bound, stopping after
  // the last pass that grid needs, then downscales the grid.
  bool DecodeInterlaced(Picture& out) {
    int step = 1;
    while (step < 8 && GridPixels(step) > kMaxInterlacedBufferPixels) step *= 2;
    const int gridWidth = (width_ + step - 1) / step;
    const int gridHeight = (height_ + step - 1) / step;
    const int passes = PassesForGrid(step);
    // Zero-filled, so pixels a damaged file never delivered stay transparent.
    std::vector<std::uint8_t> grid(static_cast<std::size_t>(gridWidth) * gridHeight * channels_, 0);
    std::vector<std::uint8_t> row(rowBytes_);
    bool anyRows = false;
    for (;;) {
      spng_row_info info{};
      if (spng_get_row_info(ctx_.get(), &info) != 0 || info.pass >= passes) break;
      const int status = spng_decode_row(ctx_.get(), row.data(), row.size());
      if (status != 0 && status != SPNG_EOI) break;
      anyRows = true;
      const Pass& pass = kAdam7[static_cast<std::size_t>(info.pass)];
      std::uint8_t* dest = grid.data() + (static_cast<std::size_t>(info.row_num) / step) * gridWidth * channels_;
      // The pixel size as a constant, so each copy is one move rather than a call.
      const auto scatter = [&](auto bytes) {
        for (int x = pass.x0; x < width_; x += pass.dx) {
          std::memcpy(dest + static_cast<std::size_t>(x / step) * bytes, row.data() + static_cast<std::size_t>(x) * bytes,
                      bytes);
        }
      };
      if (pass.dx == 1 && step == 1) {
        std::memcpy(dest, row.data(), rowBytes_);
      } else if (channels_ == 3) {
        scatter(std::integral_constant<std::size_t, 3>{});
      } else {
        scatter(std::integral_constant<std::size_t, 4>{});
      }
      if (status == SPNG_EOI) break;
    }
    if (!anyRows) return false;
    Convert(grid.data(), static_cast<std::size_t>(gridWidth) * gridHeight);
    // A coarser grid is only used for images over 16 MP, still far larger than any box.
    out = Downscale(grid.data(), static_cast<std::size_t>(gridWidth) * channels_, gridWidth, gridHeight,
                    channels_ == 3 ? RowFormat::kRgb8 : RowFormat::kRgba8, fit_.width, fit_.height);
    return true;
  }

  std::uint64_t GridPixels(int step) const {
    const auto side = [step](int n) { return static_cast<std::uint64_t>((n + step - 1) / step); };
    return side(width_) * side(height_);
  }

  FdReader reader_;
  Box box_;
  Context ctx_;
  std::unique_ptr<IccToSrgb> icc_;
  int width_ = 0;
  int height_ = 0;
  FittedSize fit_;
  std::size_t rowBytes_ = 0;
  std::size_t channels_ = 4;
};

class PngProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "PNG"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override {
    return head.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), head.begin());
  }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    try {
      return PngDecode(file, box).Run(out);
    } catch (const std::bad_alloc&) {
      return Verdict::kBroken;
    }
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakePngProvider() { return std::make_unique<PngProvider>(); }

}  // namespace gp
