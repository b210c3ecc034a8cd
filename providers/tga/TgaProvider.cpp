// TGA thumbnails with a small reader of our own: colour-mapped, true-colour (15, 16, 24 and 32
// bits) and greyscale images, uncompressed or run-length, in any of the four origins, with the
// alpha bits the header declares. TGA has no magic bytes: Recognizes applies a header test that
// any real file passes, and a file without the "TRUEVISION-XFILE" footer must also pass a strict
// one (every field consistent, the file long enough for its pixels) or it is not ours.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/Limits.h"
#include "providers/tga/TgaFamily.h"

namespace gp {
namespace {

constexpr std::size_t kHeaderBytes = 18;
constexpr std::size_t kFooterBytes = 26;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

struct Header {
  std::uint8_t idLength, mapType, imageType;
  std::uint16_t mapFirst, mapLength;
  std::uint8_t mapEntryBits;
  std::uint16_t width, height;
  std::uint8_t depth, descriptor;

  explicit Header(const std::uint8_t* h)
      : idLength(h[0]),
        mapType(h[1]),
        imageType(h[2]),
        mapFirst(Le16(h + 3)),
        mapLength(Le16(h + 5)),
        mapEntryBits(h[7]),
        width(Le16(h + 12)),
        height(Le16(h + 14)),
        depth(h[16]),
        descriptor(h[17]) {}

  int Kind() const { return imageType & 7; }  // 1 colour-mapped, 2 true-colour, 3 greyscale
  bool Rle() const { return imageType & 8; }
  int AlphaBits() const { return descriptor & 15; }
  std::size_t MapEntryBytes() const { return (mapEntryBits + 7u) / 8u; }
  std::size_t PixelBytes() const { return (depth + 7u) / 8u; }
  std::uint64_t DataOffset() const {
    return kHeaderBytes + idLength + (mapType == 1 ? std::uint64_t{mapLength} * MapEntryBytes() : 0);
  }
};

bool ValidEntryBits(int bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// What every TGA written by any tool we know of satisfies.
bool Plausible(const Header& h) {
  if (h.mapType > 1 || (h.imageType != 1 && h.imageType != 2 && h.imageType != 3 && h.imageType != 9 &&
                        h.imageType != 10 && h.imageType != 11))
    return false;
  if (h.width == 0 || h.height == 0 || (h.descriptor & 0xC0) != 0) return false;  // no interleaving
  if (h.mapType == 1 && (!ValidEntryBits(h.mapEntryBits) || h.mapLength == 0)) return false;
  switch (h.Kind()) {
    case 1: return h.mapType == 1 && (h.depth == 8 || h.depth == 16);
    case 2: return ValidEntryBits(h.depth);
    default: return h.depth == 8 || h.depth == 16;
  }
}

// For files without the footer: no field that a writer would leave inconsistent, and bytes for
// at least an eighth of the pixels (a run-length image takes at least a byte per 128 pixels; a
// file cut shorter than that is broken anyway).
bool StrictlyPlausible(const Header& h, std::uint64_t fileSize) {
  if (h.mapType == 0 && (h.mapFirst != 0 || h.mapLength != 0 || h.mapEntryBits != 0)) return false;
  if (h.mapType == 1 && h.Kind() != 1) return false;
  if (h.mapType == 1 && std::uint64_t{h.mapFirst} + h.mapLength > 65536) return false;
  const int alpha = h.AlphaBits();
  if (h.Kind() == 2 && !(alpha == 0 || (h.depth == 32 && alpha == 8) || (h.depth == 16 && alpha == 1))) return false;
  if (h.Kind() == 3 && !(alpha == 0 || (h.depth == 16 && alpha == 8))) return false;
  if (h.Kind() == 1 && alpha > 8) return false;
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  const std::uint64_t least = h.Rle() ? (pixels + 127) / 128 * (1 + h.PixelBytes()) / 8 : pixels * h.PixelBytes() / 8;
  return h.DataOffset() + least <= fileSize;
}

bool HasFooter(std::span<const std::uint8_t> bytes) {
  static constexpr char kSignature[] = "TRUEVISION-XFILE.";  // with its terminating NUL
  return bytes.size() >= kHeaderBytes + kFooterBytes &&
         std::memcmp(bytes.data() + bytes.size() - 18, kSignature, sizeof kSignature) == 0;
}

// A stored pixel or colour-map entry of bits bits to BGRA.
void ToBgra(const std::uint8_t* p, int bits, int kind, bool alpha, std::uint8_t* out) {
  switch (bits) {
    case 8: out[0] = out[1] = out[2] = p[0], out[3] = 255; return;
    case 15:
    case 16: {
      if (kind == 3) {  // grey and alpha
        out[0] = out[1] = out[2] = p[0];
        out[3] = alpha ? p[1] : 255;
        return;
      }
      const unsigned v = Le16(p);
      const auto five = [](unsigned x) { return static_cast<std::uint8_t>((x << 3) | (x >> 2)); };
      out[0] = five(v & 31), out[1] = five(v >> 5 & 31), out[2] = five(v >> 10 & 31);
      out[3] = alpha && bits == 16 && !(v & 0x8000) ? 0 : 255;
      return;
    }
    case 24: out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255; return;
    default: out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = alpha ? p[3] : 255; return;
  }
}

class TgaDecode {
 public:
  TgaDecode(const Header& h, std::span<const std::uint8_t> bytes) : h_(h), bytes_(bytes) {}

  // The pixels in stored order, BGRA; false when the colour map or the pixels run past the end.
  bool Run(std::vector<std::uint8_t>& bgra) {
    const bool alpha = h_.AlphaBits() > 0 || h_.depth == 32;
    if (h_.mapType == 1) {
      const std::uint64_t at = kHeaderBytes + h_.idLength;
      if (at + std::uint64_t{h_.mapLength} * h_.MapEntryBytes() > bytes_.size()) return false;
      map_.assign(std::size_t{h_.mapLength} * 4, 0);
      const bool mapAlpha = h_.mapEntryBits == 32 || (h_.mapEntryBits == 16 && h_.AlphaBits() > 0);
      for (std::size_t i = 0; i < h_.mapLength; ++i)
        ToBgra(bytes_.data() + at + i * h_.MapEntryBytes(), h_.mapEntryBits, 2, mapAlpha, &map_[i * 4]);
    }
    const std::size_t count = std::size_t{h_.width} * h_.height;
    bgra.assign(count * 4, 0);
    const std::size_t size = h_.PixelBytes();
    std::size_t at = static_cast<std::size_t>(h_.DataOffset());
    const std::size_t end = bytes_.size();
    std::size_t done = 0;
    // A file cut short keeps the pixels it has; the rest stay transparent.
    while (done < count && at < end) {
      std::size_t run = 1;
      bool repeat = false;
      if (h_.Rle()) {
        const std::uint8_t packet = bytes_[at++];
        run = std::min<std::size_t>((packet & 127u) + 1, count - done);
        repeat = packet & 128;
      }
      if (repeat) {
        if (at + size > end) break;
        std::uint8_t pixel[4];
        Pixel(bytes_.data() + at, alpha, pixel);
        at += size;
        for (std::size_t i = 0; i < run; ++i) std::memcpy(&bgra[(done + i) * 4], pixel, 4);
        done += run;
      } else {
        for (std::size_t i = 0; i < run && at + size <= end; ++i, at += size)
          Pixel(bytes_.data() + at, alpha, &bgra[done++ * 4]);
        if (at + size > end && done < count) break;
      }
    }
    return done > 0;
  }

 private:
  void Pixel(const std::uint8_t* p, bool alpha, std::uint8_t* out) const {
    if (h_.Kind() != 1) return ToBgra(p, h_.depth, h_.Kind(), alpha, out);
    const unsigned index = h_.depth == 8 ? p[0] : Le16(p);
    // An index outside the map shows black, as in other readers.
    if (index < h_.mapFirst || index - h_.mapFirst >= h_.mapLength) {
      out[0] = out[1] = out[2] = 0, out[3] = 255;
      return;
    }
    std::memcpy(out, &map_[(index - h_.mapFirst) * 4u], 4);
  }

  const Header& h_;
  std::span<const std::uint8_t> bytes_;
  std::vector<std::uint8_t> map_;
};

class TgaProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "TGA"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override {
    return head.size() >= kHeaderBytes && Plausible(Header(head.data()));
  }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    FileBytes data;
    if (!data.Read(file.Fd(), kMaxRasterFileBytes)) return Verdict::Broken("unreadable or too large");
    const std::span<const std::uint8_t> bytes = data.Bytes();
    if (bytes.size() < kHeaderBytes) return Verdict::kBroken;
    const Header h(bytes.data());
    if (!Plausible(h)) return Verdict::kBroken;
    if (!HasFooter(bytes) && !StrictlyPlausible(h, bytes.size()))
      return Verdict::NotMine("no TGA footer, header implausible");
    if (std::uint64_t{h.width} * h.height > kMaxWholeDecodePixels)
      return Verdict::Broken("larger than the whole-decode limit");
    std::vector<std::uint8_t> bgra;
    if (!TgaDecode(h, bytes).Run(bgra)) return Verdict::kBroken;
    // Rows are stored bottom first unless bit 5 says otherwise, columns left first unless bit 4.
    const bool bottomUp = !(h.descriptor & 0x20), rightToLeft = h.descriptor & 0x10;
    const std::size_t stride = std::size_t{h.width} * 4;
    if (bottomUp)
      for (std::size_t y = 0; y < h.height / 2u; ++y)
        std::swap_ranges(bgra.begin() + static_cast<std::ptrdiff_t>(y * stride),
                         bgra.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride),
                         bgra.begin() + static_cast<std::ptrdiff_t>((h.height - 1 - y) * stride));
    if (rightToLeft)
      for (std::size_t y = 0; y < h.height; ++y)
        for (std::size_t x = 0; x < h.width / 2u; ++x)
          std::swap_ranges(&bgra[y * stride + x * 4], &bgra[y * stride + x * 4 + 4],
                           &bgra[y * stride + (h.width - 1 - x) * 4]);
    const FittedSize fit = FitInBox(h.width, h.height, box, false);
    out = Downscale(bgra.data(), stride, h.width, h.height, RowFormat::kBgra8, fit.width, fit.height);
    out.SetSource(h.width, h.height);
    return Verdict::kOk;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeTgaProvider() { return std::make_unique<TgaProvider>(); }

}  // namespace gp
