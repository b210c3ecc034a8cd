// Windows icons and cursors: a directory of images, each a device-independent bitmap with its
// AND mask (read by the BMP family's DIB reader, BmpDib.h) or a PNG (providers/core/PngDecode.h).
// The thumbnail is made from the largest image, the deepest among equals; its own header, not
// the directory, says how large and deep it is, since writers leave the directory's bytes at 0
// for 256 pixels or wrong altogether.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "providers/bmp/BmpDib.h"
#include "providers/bmp/BmpFamily.h"
#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/Limits.h"
#include "providers/core/PngDecode.h"

namespace gp {
namespace {

using namespace bmp;

constexpr std::size_t kDirectoryStart = 6;
constexpr std::size_t kEntryBytes = 16;
// Icons hold a handful of sizes; a directory claiming more is not worth walking.
constexpr std::uint32_t kMaxImages = 512;

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Image {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // bytes up to the next thing in the file, as the directory says
  bool png = false;
  int width = 0, height = 0, bits = 0;
};

// The image's own size and depth, or false when it is neither a PNG nor a DIB we read.
bool Describe(int fd, std::uint64_t fileSize, Image& image) {
  std::array<std::uint8_t, 33> head{};
  if (image.offset >= fileSize) return false;
  const std::size_t got = ReadAt(fd, image.offset, head.data(), head.size());
  if (got < 16) return false;
  if (HasPngSignature(head) && got >= 26 && std::memcmp(&head[12], "IHDR", 4) == 0) {
    image.png = true;
    image.width = static_cast<int>(std::min<std::uint32_t>(Be32(&head[16]), kMaxRasterSide + 1));
    image.height = static_cast<int>(std::min<std::uint32_t>(Be32(&head[20]), kMaxRasterSide + 1));
    image.bits = head[24] * (head[25] == 6 ? 4 : head[25] == 2 ? 3 : head[25] == 4 ? 2 : 1);
    return true;
  }
  Header h;
  if (!ParseDib(fd, image.offset, fileSize, DibKind::kIcon, h)) return false;
  image.width = h.width;
  image.height = h.height;
  image.bits = h.bits;
  return true;
}

std::vector<Image> Directory(int fd, std::uint64_t fileSize) {
  std::array<std::uint8_t, kDirectoryStart> header{};
  if (!ReadExactly(fd, 0, header.data(), header.size())) return {};
  const std::uint32_t count = Le16(&header[4]);
  if (count == 0 || count > kMaxImages) return {};
  std::vector<std::uint8_t> entries(count * kEntryBytes);
  if (!ReadExactly(fd, kDirectoryStart, entries.data(), entries.size())) return {};
  std::vector<Image> images;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &entries[i * kEntryBytes];
    Image image;
    image.size = Le32(e + 8);
    image.offset = Le32(e + 12);
    if (image.offset < kDirectoryStart + entries.size() || !Describe(fd, fileSize, image)) continue;
    images.push_back(image);
  }
  return images;
}

Verdict RenderPng(const SourceFile& file, const Image& image, Box box, Picture& out) {
  FdReader reader(file.Fd(), image.offset);
  // The PNG may run to the end of the file whatever the directory says of its size.
  return DecodePngStream([&reader](void* dest, std::size_t length) { return reader.Read(dest, length); }, box, out);
}

// The colour rows, then the AND mask's rows of one bit a pixel, both bottom-up. A 32-bit image
// whose alpha is anywhere non-zero carries its own transparency; in others the mask's set bits
// are transparent.
Verdict RenderDib(const SourceFile& file, const Image& image, Box box, Picture& out) {
  Header h;
  if (!ParseDib(file.Fd(), image.offset, file.Size(), DibKind::kIcon, h) || h.Rle()) return Verdict::kBroken;
  const std::uint64_t pixels = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
  if (pixels > kMaxWholeDecodePixels) return Verdict::Broken("larger than the whole-decode limit");
  const std::uint64_t storedRows = (file.Size() - h.pixelOffset) / h.stride;
  if (storedRows == 0 || storedRows * 8 < static_cast<std::uint64_t>(h.height)) return Verdict::kBroken;
  const std::size_t width = static_cast<std::size_t>(h.width);
  std::vector<std::uint8_t> bgra(width * static_cast<std::size_t>(h.height) * 4, 0);
  std::vector<std::uint8_t> stored(h.stride);
  std::vector<bool> present(static_cast<std::size_t>(h.height), false);
  bool anyAlpha = false;
  for (int y = 0; y < h.height; ++y) {
    const std::uint64_t at = h.pixelOffset + static_cast<std::uint64_t>(h.height - 1 - y) * h.stride;
    if (at + h.stride > file.Size() || !ReadExactly(file.Fd(), at, stored.data(), stored.size())) continue;
    std::uint8_t* row = bgra.data() + static_cast<std::size_t>(y) * width * 4;
    ExpandRow(h, stored.data(), row);
    present[static_cast<std::size_t>(y)] = true;
    if (h.bits == 32)
      for (std::size_t x = 0; x < width && !anyAlpha; ++x) anyAlpha = row[4 * x + 3] != 0;
  }
  if (!anyAlpha) {
    const std::size_t maskStride = (width + 31) / 32 * 4;
    const std::uint64_t maskAt = h.pixelOffset + static_cast<std::uint64_t>(h.height) * h.stride;
    std::vector<std::uint8_t> mask(maskStride);
    for (int y = 0; y < h.height; ++y) {
      if (!present[static_cast<std::size_t>(y)]) continue;
      std::uint8_t* row = bgra.data() + static_cast<std::size_t>(y) * width * 4;
      const std::uint64_t at = maskAt + static_cast<std::uint64_t>(h.height - 1 - y) * maskStride;
      // A file without its mask shows its colour image opaque.
      const bool haveMask = at + maskStride <= file.Size() && ReadExactly(file.Fd(), at, mask.data(), mask.size());
      for (std::size_t x = 0; x < width; ++x) row[4 * x + 3] = haveMask && (mask[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
    }
  }
  const FittedSize fit = FitInBox(h.width, h.height, box, false);
  out = Downscale(bgra.data(), width * 4, h.width, h.height, RowFormat::kBgra8, fit.width, fit.height);
  out.SetSource(h.width, h.height);
  return Verdict::kOk;
}

class IcoProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "ICO"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasIconDirectory(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    std::vector<Image> images = Directory(file.Fd(), file.Size());
    if (images.empty()) return Verdict::Broken("no image in the directory that can be read");
    // Largest first, deepest among equals; a broken one gives way to the next.
    std::stable_sort(images.begin(), images.end(), [](const Image& a, const Image& b) {
      const std::uint64_t areaA = static_cast<std::uint64_t>(a.width) * static_cast<std::uint64_t>(a.height);
      const std::uint64_t areaB = static_cast<std::uint64_t>(b.width) * static_cast<std::uint64_t>(b.height);
      return areaA != areaB ? areaA > areaB : a.bits > b.bits;
    });
    Verdict verdict = Verdict::kBroken;
    for (const Image& image : images) {
      Picture picture;
      verdict = image.png ? RenderPng(file, image, box, picture) : RenderDib(file, image, box, picture);
      if (verdict == Verdict::kOk) {
        out = std::move(picture);
        return verdict;
      }
    }
    return verdict == Verdict::kNotMine ? Verdict::kBroken : verdict;
  }
};

}  // namespace

bool HasIconDirectory(std::span<const std::uint8_t> head) {
  if (head.size() < kDirectoryStart + kEntryBytes) return false;
  if (head[0] != 0 || head[1] != 0 || (head[2] != 1 && head[2] != 2) || head[3] != 0) return false;
  const std::uint32_t count = Le16(&head[4]);
  if (count == 0 || count > kMaxImages) return false;
  const std::uint64_t directoryEnd = kDirectoryStart + std::uint64_t{count} * kEntryBytes;
  // Every entry the head holds: no reserved byte set, its image after the directory and not
  // empty. An icon's planes are 0 or 1 and its depth one Windows draws (a cursor's are its
  // hot spot instead).
  for (std::uint32_t i = 0; i < count && kDirectoryStart + (i + 1) * kEntryBytes <= head.size(); ++i) {
    const std::uint8_t* e = &head[kDirectoryStart + i * kEntryBytes];
    if (e[3] != 0 && e[3] != 255) return false;
    if (Le32(e + 8) < 16 || Le32(e + 12) < directoryEnd) return false;
    if (head[2] == 1) {
      const std::uint16_t planes = Le16(e + 4), bits = Le16(e + 6);
      if (planes > 1 || (bits != 0 && bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return false;
    }
  }
  return true;
}

std::unique_ptr<ThumbnailProvider> MakeIcoProvider() { return std::make_unique<IcoProvider>(); }

}  // namespace gp
