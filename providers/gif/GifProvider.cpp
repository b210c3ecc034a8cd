// GIF thumbnails through giflib: the first frame that has pixels, placed on the logical
// screen, with its transparent index honoured. Plain frames stream row by row into the
// Downscaler; interlaced ones are gathered as palette indices (one byte a pixel) first.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/Limits.h"
#include "providers/gif/GifFamily.h"

namespace gp {
namespace {

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

int ReadFromFd(GifFileType* gif, GifByteType* dest, int length) {
  if (length <= 0) return 0;
  return static_cast<int>(static_cast<FdReader*>(gif->UserData)->Read(dest, static_cast<std::size_t>(length)));
}

// The transparent index from a graphic control extension, or -1.
int TransparentIndex(GifFileType* gif) {
  int transparent = -1;
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return -2;
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
    GraphicsControlBlock gcb{};
    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
  }
  while (block != nullptr)
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return -2;
  return transparent;
}

class GifDecode {
 public:
  explicit GifDecode(const SourceFile& file) : reader_(file.Fd()) {}

  Verdict Run(Box box, Picture& out) {
    int error = 0;
    gif_.reset(DGifOpen(&reader_, ReadFromFd, &error));
    if (!gif_) {
      const char* text = GifErrorString(error);  // null for codes it does not know
      return Verdict::Broken(std::string("giflib: ") + (text != nullptr ? text : "cannot open the file"));
    }
    GifFileType* gif = gif_.get();
    int transparent = -1;
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif, &record) != GIF_OK) return Verdict::kBroken;
      if (record == TERMINATE_RECORD_TYPE) return Verdict::kBroken;  // no frame at all
      if (record == EXTENSION_RECORD_TYPE) {
        const int index = TransparentIndex(gif);
        if (index == -2) return Verdict::kBroken;
        if (index >= 0) transparent = index;
        continue;
      }
      if (record != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif) != GIF_OK) return Verdict::kBroken;
      if (gif->Image.Width > 0 && gif->Image.Height > 0) break;
      // A frame of no pixels (seen as a first frame in the wild) is passed over, as other
      // readers do; its control extension goes with it.
      if (!SkipImageData()) return Verdict::kBroken;
      transparent = -1;
    }
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || frame.Left < 0 || frame.Top < 0) return Verdict::kBroken;
    // A logical screen smaller than the frame (seen in the wild) grows to hold it.
    const std::int64_t width = std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
    const std::int64_t height = std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
    if (!WithinRasterLimits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
      return Verdict::kBroken;
    BuildPalette(*map, transparent);
    const FittedSize fit = FitInBox(static_cast<double>(width), static_cast<double>(height), box, false);
    Downscaler scaler(static_cast<int>(width), static_cast<int>(height), fit.width, fit.height, RowFormat::kBgra8);
    const bool ok = frame.Interlace ? Interlaced(scaler, static_cast<int>(width), static_cast<int>(height))
                                    : Plain(scaler, static_cast<int>(width), static_cast<int>(height));
    if (!ok) return Verdict::kBroken;
    out = scaler.Finish();
    out.SetSource(static_cast<double>(width), static_cast<double>(height));
    return Verdict::kOk;
  }

 private:
  bool SkipImageData() {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif_.get(), &codeSize, &block) != GIF_OK) return false;
    while (block != nullptr)
      if (DGifGetCodeNext(gif_.get(), &block) != GIF_OK) return false;
    return true;
  }

  void BuildPalette(const ColorMapObject& map, int transparent) {
    palette_.fill({0, 0, 0, 0});  // indices past the map show as transparent
    const int count = std::clamp(map.ColorCount, 0, 256);
    for (int i = 0; i < count; ++i) {
      const GifColorType& c = map.Colors[i];
      palette_[static_cast<std::size_t>(i)] = {c.Blue, c.Green, c.Red, 255};
    }
    if (transparent >= 0 && transparent < 256) palette_[static_cast<std::size_t>(transparent)] = {0, 0, 0, 0};
  }

  // One canvas row; frameRow is the frame's palette indices for it or null outside the frame.
  void Compose(const GifByteType* frameRow, std::vector<std::uint8_t>& canvasRow) const {
    std::fill(canvasRow.begin(), canvasRow.end(), 0);
    if (frameRow == nullptr) return;
    const GifImageDesc& frame = gif_->Image;
    std::uint8_t* dest = canvasRow.data() + static_cast<std::size_t>(frame.Left) * 4;
    for (int x = 0; x < frame.Width; ++x, dest += 4) std::memcpy(dest, palette_[frameRow[x]].data(), 4);
  }

  bool Plain(Downscaler& scaler, int width, int height) {
    const GifImageDesc& frame = gif_->Image;
    std::vector<GifByteType> line(static_cast<std::size_t>(frame.Width));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
      const bool inside = y >= frame.Top && y < frame.Top + frame.Height;
      // A damaged frame keeps the rows before the damage; the rest stays transparent.
      if (inside && DGifGetLine(gif_.get(), line.data(), frame.Width) != GIF_OK) return y > frame.Top;
      Compose(inside ? line.data() : nullptr, row);
      scaler.PushRows(row.data(), row.size(), 1);
    }
    return true;
  }

  bool Interlaced(Downscaler& scaler, int width, int height) {
    const GifImageDesc& frame = gif_->Image;
    const auto frameWidth = static_cast<std::size_t>(frame.Width);
    if (frameWidth * static_cast<std::uint64_t>(frame.Height) > kMaxWholeDecodePixels) return false;
    std::vector<GifByteType> indices(frameWidth * static_cast<std::size_t>(frame.Height));
    std::vector<bool> arrived(static_cast<std::size_t>(frame.Height), false);
    constexpr std::array<std::array<int, 2>, 4> kPasses = {{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
    bool any = false;
    // A damaged frame keeps the passes, and rows, that arrived.
    const auto readPasses = [&] {
      for (const auto& [start, step] : kPasses)
        for (int y = start; y < frame.Height; y += step) {
          if (DGifGetLine(gif_.get(), indices.data() + static_cast<std::size_t>(y) * frameWidth, frame.Width) != GIF_OK)
            return;
          arrived[static_cast<std::size_t>(y)] = true;
          any = true;
        }
    };
    readPasses();
    if (!any) return false;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
      const int fy = y - frame.Top;
      const bool inside = fy >= 0 && fy < frame.Height && arrived[static_cast<std::size_t>(fy)];
      Compose(inside ? indices.data() + static_cast<std::size_t>(fy) * frameWidth : nullptr, row);
      scaler.PushRows(row.data(), row.size(), 1);
    }
    return true;
  }

  FdReader reader_;
  GifHandle gif_;
  std::array<std::array<std::uint8_t, 4>, 256> palette_{};
};

class GifProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "GIF"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasGifHeader(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override { return GifDecode(file).Run(box, out); }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeGifProvider() { return std::make_unique<GifProvider>(); }

}  // namespace gp
