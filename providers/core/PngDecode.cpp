#include "providers/core/PngDecode.h"

#include <sched.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/Limits.h"
#include "providers/core/RowHandoff.h"
#include "providers/core/ScatterDownscaler.h"
#include "providers/core/SpngContext.h"

namespace gp {
namespace {

// Largest ancillary chunk we accept (an ICC profile is the biggest in practice), and the
// total kept in memory across chunks.
constexpr std::size_t kMaxChunkBytes = 16u * 1024 * 1024;
constexpr std::size_t kMaxChunkCacheBytes = 64u * 1024 * 1024;

// Images whose rows hold at least this much are decoded on a thread of their own (libspng's
// inflate and un-filtering) while this one adds the rows before into the box: below it the
// thread's start costs about what it saves.
constexpr std::size_t kThreadedRowBytes = 1u << 20;
// Rows handed over at a time, and the batches in flight: a few hundred KiB in all.
constexpr std::size_t kBatchBytes = 128u * 1024;
constexpr int kBatches = 4;

using Context = SpngContext;

int ReadFromSource(spng_ctx*, void* user, void* dest, std::size_t length) {
  const auto* source = static_cast<const PngByteSource*>(user);
  try {  // nothing may unwind through libspng's frames
    return (*source)(dest, length) == length ? 0 : SPNG_IO_EOF;
  } catch (...) {
    return SPNG_IO_ERROR;
  }
}

bool HasSecondCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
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

    interlaced_ = ihdr.interlace_method != 0;
    const bool ok = Decode(out);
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

  // Decodes the next row into dest; false past the last row or at an error (a decode error
  // keeps the rows before it).
  bool DecodeNextRow(std::uint8_t* dest, RowBatch::Row& row) {
    if (ended_) return false;
    spng_row_info info{};
    const int status = interlaced_ && spng_get_row_info(ctx_.get(), &info) != 0
                           ? SPNG_EINTERNAL
                           : spng_decode_row(ctx_.get(), dest, rowBytes_);
    ended_ = status != 0;
    if (status != 0 && status != SPNG_EOI) return false;
    row = {interlaced_ ? static_cast<int>(info.row_num) : rowsDecoded_, static_cast<int>(info.pass)};
    ++rowsDecoded_;
    return true;
  }

  // Rows stream straight into the Downscaler; the passes of an interlaced image are added
  // pixel by pixel into the box filter's sums as they arrive (ScatterDownscaler), so an image
  // of any size is averaged exactly and never held whole.
  void UseRow(std::uint8_t* pixels, const RowBatch::Row& row) {
    if (scatter_) {
      const Pass& pass = kAdam7[static_cast<std::size_t>(row.pass)];
      if (rgb_) {
        scatter_->AddRgbRow(row.y, pixels, pass.x0, pass.dx);
        return;
      }
      Convert(pixels, static_cast<std::size_t>(width_));
      scatter_->AddRow(row.y, pixels, pass.x0, pass.dx);
      return;
    }
    Convert(pixels, static_cast<std::size_t>(width_));
    rows_->PushRows(pixels, rowBytes_, 1);
  }

  void DecodeHere() {
    std::vector<std::uint8_t> pixels(rowBytes_);
    RowBatch::Row row;
    while (DecodeNextRow(pixels.data(), row)) UseRow(pixels.data(), row);
  }

  // libspng decodes batches of rows on a thread of its own while this one uses the batch before;
  // the rows and their order are the same as DecodeHere's.
  void DecodeBeside() {
    const int rowsPerBatch = static_cast<int>(std::max<std::size_t>(1, kBatchBytes / rowBytes_));
    RowHandoff handoff(rowBytes_, rowsPerBatch, kBatches);
    std::jthread decoder([this, &handoff, rowsPerBatch] {
      while (RowBatch* batch = handoff.Fill()) {
        RowBatch::Row row;
        while (batch->rows.size() < static_cast<std::size_t>(rowsPerBatch) &&
               DecodeNextRow(batch->RowAt(batch->rows.size(), rowBytes_), row))
          batch->rows.push_back(row);
        if (batch->rows.empty()) break;
        handoff.Publish();
      }
      handoff.Close();
    });
    // Whatever ends this loop, the decoder is stopped and joined before handoff goes.
    struct StopDecoder {
      RowHandoff& handoff;
      ~StopDecoder() { handoff.Stop(); }
    } stop{handoff};
    while (RowBatch* batch = handoff.Take()) {
      for (std::size_t i = 0; i < batch->rows.size(); ++i) UseRow(batch->RowAt(i, rowBytes_), batch->rows[i]);
      handoff.Release();
    }
  }

  bool Decode(Picture& out) {
    if (interlaced_)
      scatter_.emplace(width_, height_, fit_.width, fit_.height);
    else
      rows_.emplace(width_, height_, fit_.width, fit_.height, RowFormat::kRgba8);
    bool beside = rowBytes_ * static_cast<std::size_t>(height_) >= kThreadedRowBytes && HasSecondCpu();
    if (beside) {
      try {
        DecodeBeside();
      } catch (const std::system_error&) {  // no thread to be had: the rows not yet decoded are decoded here
        beside = false;
      }
    }
    if (!beside) DecodeHere();
    if (rowsDecoded_ == 0) return false;
    out = scatter_ ? scatter_->Finish() : rows_->Finish();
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
  bool interlaced_ = false;
  std::size_t rowBytes_ = 0;
  bool ended_ = false;  // the last row was decoded, or an error met
  int rowsDecoded_ = 0;
  std::optional<Downscaler> rows_;            // plain images
  std::optional<ScatterDownscaler> scatter_;  // interlaced ones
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
