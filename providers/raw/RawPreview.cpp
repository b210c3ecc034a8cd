/*
 * Walks the marker segments at the front of a JPEG in memory without decoding it. Both functions
 * start after FF D8 and step by each segment's big-endian length, which counts its own two bytes
 * but not the marker's. One stops at the frame header; the other stops at the first Exif segment
 * and patches it in place.
 */
#include "providers/raw/RawPreview.h"

#include <algorithm>

namespace gp {

std::optional<PreviewSize> JpegFrameSize(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    // SOF0-SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // Precision takes one byte before the height, so FF C0 00 11 08 0F A0 17 70 gives 4000 rows
      // of 6000 pixels.
      if (at + 9 > jpeg.size()) return std::nullopt;
      const int height = jpeg[at + 5] << 8 | jpeg[at + 6];
      const int width = jpeg[at + 7] << 8 | jpeg[at + 8];
      if (width == 0 || height == 0) return std::nullopt;
      return PreviewSize{width, height};
    }
    // Entropy-coded data follows a scan header, so lengths cannot be followed past it.
    if (marker == 0xDA || marker == 0xD9 || length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

void ClearJpegOrientation(std::span<std::uint8_t> jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return;
    const std::span<std::uint8_t> segment = jpeg.subspan(at + 4, length - 2);
    static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (jpeg[at + 1] == 0xE1 && segment.size() >= 14 && std::equal(kExif, kExif + 6, segment.begin())) {
      const std::span<std::uint8_t> tiff = segment.subspan(6);
      const bool little = tiff[0] == 'I';
      const auto u16 = [&](std::size_t i) { return little ? tiff[i] | tiff[i + 1] << 8 : tiff[i] << 8 | tiff[i + 1]; };
      const std::size_t ifd =
          little ? u16(4) | static_cast<std::size_t>(u16(6)) << 16 : static_cast<std::size_t>(u16(4)) << 16 | u16(6);
      // Subtracting after the first test keeps a huge offset from wrapping round.
      if (ifd > tiff.size() || tiff.size() - ifd < 2) return;
      const std::size_t entries = u16(ifd);
      for (std::size_t i = 0; i < entries && ifd + 2 + (i + 1) * 12 <= tiff.size(); ++i) {
        const std::size_t entry = ifd + 2 + i * 12;
        // A SHORT fills the first two of the entry's four value bytes, so 1 is 01 00 in
        // little-endian order and 00 01 in big-endian.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
          tiff[entry + 8] = little ? 1 : 0;
          tiff[entry + 9] = little ? 0 : 1;
        }
      }
      return;
    }
    at += 2 + length;
  }
}

}  // namespace gp
