// BMP thumbnails with a small reader of our own: uncompressed 1/4/8-bit palette, 16/24/32-bit
// (BI_RGB and BI_BITFIELDS) rows, bottom-up or top-down. Rows are read with pread in display
// order, so bottom-up files stream too and nothing is held whole; run-length files (BmpRle.h)
// are decoded whole within the whole-decode bound. Every size and offset in the headers is
// checked against the file before use.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "providers/bmp/BmpDib.h"
#include "providers/bmp/BmpFamily.h"
#include "providers/bmp/BmpRle.h"
#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/Limits.h"

namespace gp {
namespace {

using namespace bmp;

Verdict RenderRle(const SourceFile& file, const Header& h, Box box, Picture& out) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
  const std::uint64_t length = file.Size() - h.pixelOffset;
  if (pixels > kMaxWholeDecodePixels || length > kMaxRasterFileBytes) return Verdict::kBroken;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
  if (!ReadExactly(file.Fd(), h.pixelOffset, data.data(), data.size())) return Verdict::kBroken;
  std::vector<std::uint8_t> bgra;
  if (!DecodeBmpRle(data, h.width, h.height, h.bits, h.topDown, h.palette, bgra)) return Verdict::kBroken;
  const FittedSize fit = FitInBox(h.width, h.height, box, false);
  out = Downscale(bgra.data(), static_cast<std::size_t>(h.width) * 4, h.width, h.height, RowFormat::kBgra8, fit.width,
                  fit.height);
  out.SetSource(h.width, h.height);
  ConvertToSrgb(h.profile, false, out);
  return Verdict::kOk;
}

class BmpProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "BMP"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override {
    if (head.size() < 18 || head[0] != 'B' || head[1] != 'M') return false;
    const std::uint32_t infoSize = Le32(head.data() + 14);
    return infoSize == 12 || (infoSize >= 16 && infoSize <= 124);
  }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    Header h;
    std::uint8_t offset[4];
    if (!ReadExactly(file.Fd(), 10, offset, sizeof offset)) return Verdict::kBroken;
    h.pixelOffset = Le32(offset);
    if (!ParseDib(file.Fd(), 14, file.Size(), DibKind::kFile, h)) return Verdict::kBroken;
    if (h.Rle()) return RenderRle(file, h, box, out);
    // A file holding less than an eighth of its rows is broken rather than a thumbnail
    // that is mostly blank (and a forged size must not cost a full-size pass).
    const std::uint64_t storedRows = (file.Size() - h.pixelOffset) / h.stride;
    if (storedRows == 0 || storedRows * 8 < static_cast<std::uint64_t>(h.height)) return Verdict::kBroken;
    const FittedSize fit = FitInBox(h.width, h.height, box, false);
    Downscaler scaler(h.width, h.height, fit.width, fit.height, RowFormat::kBgra8);
    std::vector<std::uint8_t> stored(h.stride);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(h.width) * 4);
    for (int y = 0; y < h.height; ++y) {
      const int storedRow = h.topDown ? y : h.height - 1 - y;
      const std::uint64_t at = h.pixelOffset + static_cast<std::uint64_t>(storedRow) * h.stride;
      // A short file loses rows; they show as transparent (at the top for bottom-up files).
      if (at + h.stride <= file.Size() && ReadExactly(file.Fd(), at, stored.data(), stored.size())) {
        ExpandRow(h, stored.data(), row.data());
      } else {
        std::fill(row.begin(), row.end(), 0);
      }
      scaler.PushRows(row.data(), row.size(), 1);
    }
    out = scaler.Finish();
    out.SetSource(h.width, h.height);
    ConvertToSrgb(h.profile, false, out);
    return Verdict::kOk;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeBmpProvider() { return std::make_unique<BmpProvider>(); }

}  // namespace gp
