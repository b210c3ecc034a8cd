// QOI thumbnails with a small reader of our own: the whole stream of operations (index, diff,
// luma, run, RGB, RGBA) into one picture, within the whole-decode bound, then shrunk. The
// colour space byte (sRGB or linear) is not applied: other readers show both as stored.
#include <array>
#include <cstring>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/Limits.h"
#include "providers/qoi/QoiFamily.h"

namespace gp {
namespace {

constexpr std::size_t kHeaderBytes = 14;

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Decodes into rgba (width * height pixels); a stream that ends early leaves the rest clear.
// False when not one pixel could be decoded.
bool DecodeQoi(std::span<const std::uint8_t> bytes, std::size_t count, std::vector<std::uint8_t>& rgba) {
  std::array<std::array<std::uint8_t, 4>, 64> seen{};
  std::array<std::uint8_t, 4> px = {0, 0, 0, 255};
  std::size_t at = kHeaderBytes, done = 0;
  const std::size_t end = bytes.size();
  while (done < count && at < end) {
    const std::uint8_t op = bytes[at++];
    std::size_t run = 1;
    if (op == 0xFE) {
      if (at + 3 > end) break;
      px[0] = bytes[at], px[1] = bytes[at + 1], px[2] = bytes[at + 2];
      at += 3;
    } else if (op == 0xFF) {
      if (at + 4 > end) break;
      std::memcpy(px.data(), &bytes[at], 4);
      at += 4;
    } else {
      switch (op >> 6) {
        case 0: px = seen[op & 63]; break;
        case 1:
          px[0] = static_cast<std::uint8_t>(px[0] + ((op >> 4) & 3) - 2);
          px[1] = static_cast<std::uint8_t>(px[1] + ((op >> 2) & 3) - 2);
          px[2] = static_cast<std::uint8_t>(px[2] + (op & 3) - 2);
          break;
        case 2: {
          if (at >= end) return done > 0;
          const int green = (op & 63) - 32;
          const std::uint8_t next = bytes[at++];
          px[0] = static_cast<std::uint8_t>(px[0] + green - 8 + (next >> 4));
          px[1] = static_cast<std::uint8_t>(px[1] + green);
          px[2] = static_cast<std::uint8_t>(px[2] + green - 8 + (next & 15));
          break;
        }
        default: run = std::min<std::size_t>((op & 63) + 1u, count - done); break;
      }
    }
    seen[(px[0] * 3u + px[1] * 5u + px[2] * 7u + px[3] * 11u) % 64] = px;
    for (std::size_t i = 0; i < run; ++i) std::memcpy(&rgba[(done + i) * 4], px.data(), 4);
    done += run;
  }
  return done > 0;
}

class QoiProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "QOI"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override {
    return head.size() >= kHeaderBytes && std::memcmp(head.data(), "qoif", 4) == 0 &&
           (head[12] == 3 || head[12] == 4) && head[13] <= 1;
  }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    FileBytes data;
    if (!data.Read(file.Fd(), kMaxRasterFileBytes)) return Verdict::Broken("unreadable or too large");
    const std::span<const std::uint8_t> bytes = data.Bytes();
    if (bytes.size() <= kHeaderBytes) return Verdict::kBroken;
    const std::uint32_t width = Be32(&bytes[4]), height = Be32(&bytes[8]);
    if (!WithinRasterLimits(width, height)) return Verdict::Broken("larger than the raster limits");
    const std::uint64_t count = std::uint64_t{width} * height;
    if (count > kMaxWholeDecodePixels) return Verdict::Broken("larger than the whole-decode limit");
    // Each byte makes at most 62 pixels (a run): a forged size must not cost a full-size picture.
    if (count > (bytes.size() - kHeaderBytes) * 62) return Verdict::Broken("far fewer bytes than pixels");
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(count) * 4, 0);
    if (!DecodeQoi(bytes, static_cast<std::size_t>(count), rgba)) return Verdict::kBroken;
    const FittedSize fit = FitInBox(width, height, box, false);
    out = Downscale(rgba.data(), std::size_t{width} * 4, static_cast<int>(width), static_cast<int>(height),
                    RowFormat::kRgba8, fit.width, fit.height);
    out.SetSource(width, height);
    return Verdict::kOk;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeQoiProvider() { return std::make_unique<QoiProvider>(); }

}  // namespace gp
