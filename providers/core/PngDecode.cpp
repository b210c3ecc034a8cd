#include "providers/core/PngDecode.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/Limits.h"
#include "providers/core/ScatterDownscaler.h"
#include "providers/core/SpngContext.h"

namespace gp {
namespace {

// Largest ancillary chunk we accept (an ICC profile is the biggest in practice), and the
// total kept in memory across chunks.
constexpr std::size_t kMaxChunkBytes = 16u * 1024 * 1024;
constexpr std::size_t kMaxChunkCacheBytes = 64u * 1024 * 1024;

using Context = SpngContext;

int ReadFromSource(spng_ctx*, void* user, void* dest, std::size_t length) {
  const auto* source = static_cast<const PngByteSource*>(user);
  return (*source)(dest, length) == length ? 0 : SPNG_IO_EOF;
}

// Adam7 pass geometry (first row, row step, first column, column step).
struct Pass {
  int y0, dy, x0, dx;
};
constexpr std::array<Pass, 7> kAdam7 = {
    {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4}, {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}}};

class PngDecode {
 public:
  PngDecode(const PngByteSource& source, Box box) : source_(source), box_(box) {}

  Verdict Run(Picture& out) {
    ctx_.reset(spng_ctx_new(0));
    if (!ctx_) return Verdict::kBroken;
    spng_ctx* ctx = ctx_.get();
    spng_set_png_stream(ctx, ReadFromSource, const_cast<PngByteSource*>(&source_));
    spng_set_image_limits(ctx, kMaxRasterSide, kMaxRasterSide);
    spng_set_chunk_limits(ctx, kMaxChunkBytes, kMaxChunkCacheBytes);
    // A damaged ancillary chunk (text, time) costs only that chunk, as in other viewers.
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);

    spng_ihdr ihdr{};
    if (const int status = spng_get_ihdr(ctx, &ihdr); status != 0) return Libspng(status);
    if (!WithinRasterLimits(ihdr.width, ihdr.height)) return Verdict::Broken("larger than the raster limits");
    width_ = static_cast<int>(ihdr.width);
    height_ = static_cast<int>(ihdr.height);
    fit_ = FitInBox(width_, height_, box_, false);

    int flags = SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE;
    PrepareColour(flags);
    // Without an alpha channel or a transparent colour every pixel of an interlaced image is
    // opaque: its passes arrive as rows of three bytes, a quarter less to unpack and scatter, and
    // add up exactly as RGBA at alpha 255 would. (Plain rows keep RGBA: the Downscaler rounds its
    // RGB rows its own way.) The profile conversion works on RGBA.
    spng_trns trns{};
    rgb_ = ihdr.interlace_method != 0 && !icc_ &&
           (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
            ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) &&
           spng_get_trns(ctx, &trns) != 0;
    const int format = rgb_ ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    if (const int status = spng_decode_image(ctx, nullptr, 0, format, flags); status != 0) return Libspng(status);
    rowBytes_ = static_cast<std::size_t>(width_) * (rgb_ ? 3 : 4);

    const bool ok = ihdr.interlace_method != 0 ? DecodeInterlaced(out) : DecodeRows(out);
    out.SetSource(width_, height_);
    return ok ? Verdict::kOk : Verdict::kBroken;
  }

 private:
  static Verdict Libspng(int status) { return Verdict::Broken(std::string("libspng: ") + spng_strerror(status)); }

  // An iCCP profile is converted to sRGB; failing that, a gAMA without sRGB is applied by
  // libspng so the picture displays as its author meant. sRGB needs nothing.
  void PrepareColour(int& flags) {
    spng_iccp iccp{};
    if (spng_get_iccp(ctx_.get(), &iccp) == 0 && iccp.profile != nullptr) {
      icc_ = IccToSrgb::FromProfile({reinterpret_cast<const std::uint8_t*>(iccp.profile), iccp.profile_len});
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

  // Adds each pass's pixels straight into the box filter's sums as they arrive, so an
  // interlaced image of any size is averaged exactly, like a plain one, and never held whole.
  bool DecodeInterlaced(Picture& out) {
    ScatterDownscaler scaler(width_, height_, fit_.width, fit_.height);
    std::vector<std::uint8_t> row(rowBytes_);
    bool anyRows = false;
    for (;;) {
      spng_row_info info{};
      if (spng_get_row_info(ctx_.get(), &info) != 0) break;
      const int status = spng_decode_row(ctx_.get(), row.data(), row.size());
      if (status != 0 && status != SPNG_EOI) break;
      anyRows = true;
      const Pass& pass = kAdam7[static_cast<std::size_t>(info.pass)];
      if (rgb_) {
        scaler.AddRgbRow(static_cast<int>(info.row_num), row.data(), pass.x0, pass.dx);
      } else {
        Convert(row.data(), static_cast<std::size_t>(width_));
        scaler.AddRow(static_cast<int>(info.row_num), row.data(), pass.x0, pass.dx);
      }
      if (status == SPNG_EOI) break;
    }
    if (!anyRows) return false;
    out = scaler.Finish();
    return true;
  }

  const PngByteSource& source_;
  Box box_;
  Context ctx_;
  std::unique_ptr<IccToSrgb> icc_;
  int width_ = 0;
  int height_ = 0;
  FittedSize fit_;
  bool rgb_ = false;  // rows of opaque RGB, not RGBA
  std::size_t rowBytes_ = 0;
};

}  // namespace

Verdict DecodePngStream(const PngByteSource& source, Box box, Picture& out) { return PngDecode(source, box).Run(out); }

Verdict DecodePngBytes(std::span<const std::uint8_t> bytes, Box box, Picture& out) {
  std::size_t at = 0;
  const PngByteSource source = [bytes, &at](void* dest, std::size_t length) {
    const std::size_t n = std::min(length, bytes.size() - at);
    if (n > 0) std::memcpy(dest, bytes.data() + at, n);
    at += n;
    return n;
  };
  return DecodePngStream(source, box, out);
}

bool HasPngSignature(std::span<const std::uint8_t> head) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return head.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), head.begin());
}

}  // namespace gp
