// PCX thumbnails with a small reader of our own: run-length planes of 1, 2, 4 or 8 bits, as
// monochrome, the header's 16-colour palette (EGA planes, CGA, 4-bit), the 256-colour palette at
// the end of the file (or grey when it is missing), and 24-bit RGB or 32-bit RGBA in 3 or 4
// planes. Runs may cross lines, as some writers make them: the planes are decoded as one stream.
#include <array>
#include <cstring>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/Limits.h"
#include "providers/pcx/PcxFamily.h"

namespace gp {
namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kEndPaletteBytes = 769;  // 0x0C, then 256 RGB triples

// PCX numbers are little-endian: bytes 7F 02 give 0x027F, which is 639.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Recognizes and Render share this parser, so both accept the same headers. The fields mean
// something only after Parse returns true.
struct Header {
  int bits = 0, planes = 0, width = 0, height = 0;
  std::size_t lineBytes = 0;  // of each plane

  bool Parse(std::span<const std::uint8_t> h) {
    if (h.size() < kHeaderBytes || h[0] != 0x0A || h[2] != 1) return false;
    if (h[1] != 0 && h[1] != 2 && h[1] != 3 && h[1] != 4 && h[1] != 5) return false;
    bits = h[3];
    planes = h[65];
    // The corners are inclusive, hence the + 1 below: 0 to 639 is 640 pixels wide. Equal corners
    // make a one-pixel side, and reversed ones are refused.
    const int xMin = Le16(&h[4]), yMin = Le16(&h[6]), xMax = Le16(&h[8]), yMax = Le16(&h[10]);
    if (xMax < xMin || yMax < yMin) return false;
    width = xMax - xMin + 1;
    height = yMax - yMin + 1;
    lineBytes = Le16(&h[66]);
    const bool planar = bits == 1 && planes >= 1 && planes <= 4;
    const bool packed = (bits == 2 || bits == 4 || bits == 8) && planes == 1;
    const bool truecolour = bits == 8 && (planes == 3 || planes == 4);
    // ExpandLine indexes the line without checks and relies on this bound. Ten 1-bit pixels need
    // two bytes a plane: 2 * 8 covers 10, while 1 * 8 does not. Wider lines are fine, their
    // padding is never shown.
    return (planar || packed || truecolour) &&
           lineBytes * 8 >= static_cast<std::size_t>(width) * static_cast<std::size_t>(bits);
  }
};

class PcxProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "PCX"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return Header().Parse(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    FileBytes data;
    if (!data.Read(file.Fd(), kMaxRasterFileBytes)) return Verdict::Broken("unreadable or too large");
    const std::span<const std::uint8_t> bytes = data.Bytes();
    Header h;
    // Success also means at least 128 bytes, so the subtraction of the header size further down
    // cannot wrap.
    if (!h.Parse(bytes)) return Verdict::kBroken;
    const auto width = static_cast<std::size_t>(h.width), height = static_cast<std::size_t>(h.height);
    if (!WithinRasterLimits(width, height)) return Verdict::Broken("larger than the raster limits");
    if (width * height > kMaxWholeDecodePixels) return Verdict::Broken("larger than the whole-decode limit");
    // One decoded line holds its planes one after another: three planes of 640 bytes make 1920.
    const std::size_t scanline = h.lineBytes * static_cast<std::size_t>(h.planes);
    // A run makes at most 63 bytes from two: a forged size must not cost a full-size picture.
    if (scanline * height > (bytes.size() - kHeaderBytes) * 32) return Verdict::Broken("far fewer bytes than pixels");

    const std::array<std::array<std::uint8_t, 3>, 256> palette = Palette(h, bytes);
    std::vector<std::uint8_t> line(scanline);
    std::vector<std::uint8_t> rgba(width * height * 4, 0);
    std::size_t at = kHeaderBytes;
    const std::size_t end = bytes.size();
    // The run outlives the row loop so that it can cross lines: with 10 bytes left to fill, a run
    // of 63 gives 10 to this line and leaves 53 for the next.
    std::uint8_t runValue = 0;
    std::size_t runLeft = 0;
    for (std::size_t y = 0; y < height; ++y) {
      std::size_t filled = 0;
      while (filled < scanline) {
        if (runLeft == 0) {
          if (at >= end) break;
          const std::uint8_t b = bytes[at++];
          // The two top bits mark a run and the other six count it: C5 20 gives five bytes of 20.
          // A literal of C0 or more therefore has to be written as a run of one, as in C1 FF. A
          // count of zero uses up its two bytes and adds nothing.
          if (b >= 0xC0) {
            if (at >= end) break;
            runLeft = b & 0x3F;
            runValue = bytes[at++];
          } else {
            runLeft = 1;
            runValue = b;
          }
        }
        const std::size_t n = std::min(runLeft, scanline - filled);
        std::memset(&line[filled], runValue, n);
        filled += n;
        runLeft -= n;
      }
      // A file cut short keeps the lines it has whole; the rest stay transparent.
      if (filled < scanline) {
        // Without one whole line there is nothing to show, so the file fails instead of giving an
        // empty picture.
        if (y == 0) return Verdict::kBroken;
        break;
      }
      ExpandLine(h, line.data(), palette, &rgba[y * width * 4]);
    }
    const FittedSize fit = FitInBox(h.width, h.height, box, false);
    out = Downscale(rgba.data(), width * 4, h.width, h.height, RowFormat::kRgba8, fit.width, fit.height);
    out.SetSource(h.width, h.height);
    return Verdict::kOk;
  }

 private:
  // Colours for ExpandLine to look up; entries not set here stay black. Truecolour images get the
  // header's table too, but ExpandLine does not consult it for them.
  static std::array<std::array<std::uint8_t, 3>, 256> Palette(const Header& h, std::span<const std::uint8_t> bytes) {
    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    if (h.bits == 8 && h.planes == 1) {
      // The marker byte stands 769 bytes from the end and the triples fill the last 768. The size
      // test keeps the palette from overlapping the header.
      const bool atEnd =
          bytes.size() >= kHeaderBytes + kEndPaletteBytes && bytes[bytes.size() - kEndPaletteBytes] == 0x0C;
      for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t c = 0; c < 3; ++c)
          palette[i][c] = atEnd ? bytes[bytes.size() - 768 + i * 3 + c] : static_cast<std::uint8_t>(i);
    } else if (h.bits == 1 && h.planes == 1) {
      // Index 0 keeps its zeroed black, so a set bit is white whatever the header's palette says.
      palette[1] = {255, 255, 255};
    } else {
      for (std::size_t i = 0; i < 16; ++i) std::memcpy(palette[i].data(), &bytes[16 + i * 3], 3);
    }
    return palette;
  }

  // Turns one decoded line into width RGBA pixels at out, reading nothing past the width.
  static void ExpandLine(const Header& h, const std::uint8_t* line,
                         const std::array<std::array<std::uint8_t, 3>, 256>& palette, std::uint8_t* out) {
    const auto width = static_cast<std::size_t>(h.width);
    const std::size_t plane = h.lineBytes;
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* o = out + x * 4;
      if (h.bits == 8 && h.planes >= 3) {
        // Each colour has its own plane: with 640 bytes a plane, the green of pixel 5 is at 645
        // and its blue at 1285.
        o[0] = line[x], o[1] = line[plane + x], o[2] = line[2 * plane + x];
        o[3] = h.planes == 4 ? line[3 * plane + x] : 255;
        continue;
      }
      unsigned index = 0;
      if (h.bits == 1) {
        // Plane p supplies bit p of the index, leftmost pixel in the top bit. Pixel 10 is bit 5 of
        // byte 1 in each plane, and plane bits 1, 0, 1, 0 make index 5.
        for (int p = 0; p < h.planes; ++p)
          index |= ((line[static_cast<std::size_t>(p) * plane + x / 8] >> (7 - x % 8)) & 1u) << p;
      } else {
        // Packed samples also start at the top of the byte. For 4 bits, pixel 3 begins at bit 12:
        // byte 1, shifted by 8 - 4 - 4 = 0, its low half. The mask keeps the index below 16 for 2
        // and 4 bits, and below 256 for 8.
        const std::size_t bit = x * static_cast<std::size_t>(h.bits);
        index = (line[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
      }
      std::memcpy(o, palette[index].data(), 3);
      o[3] = 255;
    }
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakePcxProvider() { return std::make_unique<PcxProvider>(); }

}  // namespace gp
