// DDS thumbnails with a small reader of our own: the first surface (the largest level of the
// first face or slice), uncompressed (RGB, luminance and alpha bit masks of 8 to 32 bits, and the
// DX10 R8G8B8A8 and B8G8R8A8 formats) or block-compressed BC1 (DXT1), BC2 (DXT2/3), BC3
// (DXT4/5), BC4 (ATI1, shown grey), BC5 (ATI2, red and green with blue 0, as other readers
// show it), BC7, and BC6H (half-float light, 1.0 at SDR white, tone-mapped to the display as the
// HDR families are).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/Limits.h"
#include "providers/core/LinearShrinker.h"
#include "providers/dds/Bc6hBlock.h"
#include "providers/dds/Bc7Block.h"
#include "providers/dds/DdsFamily.h"

namespace gp {
namespace {

constexpr std::size_t kHeaderBytes = 4 + 124;
constexpr std::size_t kDx10Bytes = 20;
constexpr std::uint32_t kAlphaPixels = 0x1, kAlphaOnly = 0x2, kFourCc = 0x4, kRgb = 0x40, kLuminance = 0x20000;

// Built byte by byte, so neither the pointer's alignment nor the machine's byte order matters.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Takes exactly four characters and the terminator, and packs them in Le32's order so that the
// result compares directly with a field read from the file.
constexpr std::uint32_t FourCc(const char (&s)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(s[0])} | std::uint32_t{static_cast<std::uint8_t>(s[1])} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(s[2])} << 16 | std::uint32_t{static_cast<std::uint8_t>(s[3])} << 24;
}

// The order matters: BlockCompressed takes everything from kBc1 onwards as a block format, so an
// uncompressed encoding has to stand before it.
enum class Encoding { kNone, kMasks, kBc1, kBc2, kBc3, kBc4, kBc5, kBc6h, kBc7 };

struct Surface {
  Encoding encoding = Encoding::kNone;
  std::uint32_t width = 0, height = 0;
  // Where the pixels begin; ParseHeader moves it on by 20 bytes when a DX10 header follows.
  std::size_t offset = kHeaderBytes;
  // Bit masks of uncompressed pixels.
  std::uint32_t bits = 0, red = 0, green = 0, blue = 0, alpha = 0;
  // The red mask then selects the grey, and the green and blue masks are ignored.
  bool luminance = false;
  bool signedBc = false;  // BC4, BC5 SNORM and BC6H SF16

  bool BlockCompressed() const { return encoding >= Encoding::kBc1; }
  // Meaningful for block formats only.
  std::size_t BlockBytes() const { return encoding == Encoding::kBc1 || encoding == Encoding::kBc4 ? 8 : 16; }
};

// Fills in the encoding, and the masks where needed, for a format number from the DX10 header. The
// size comes from the main header, and an unlisted number returns false and leaves the surface as
// it was.
bool FromDxgi(std::uint32_t format, Surface& s) {
  switch (format) {
    case 70:
    case 71:
    case 72: s.encoding = Encoding::kBc1; return true;
    case 73:
    case 74:
    case 75: s.encoding = Encoding::kBc2; return true;
    case 76:
    case 77:
    case 78: s.encoding = Encoding::kBc3; return true;
    case 79:
    case 80: s.encoding = Encoding::kBc4; return true;
    case 81: s.encoding = Encoding::kBc4, s.signedBc = true; return true;
    case 82:
    case 83: s.encoding = Encoding::kBc5; return true;
    case 84: s.encoding = Encoding::kBc5, s.signedBc = true; return true;
    case 94:
    case 95: s.encoding = Encoding::kBc6h; return true;
    case 96: s.encoding = Encoding::kBc6h, s.signedBc = true; return true;
    case 97:
    case 98:
    case 99: s.encoding = Encoding::kBc7; return true;
    case 27:
    case 28:
    case 29:  // R8G8B8A8
      s.encoding = Encoding::kMasks, s.bits = 32, s.red = 0xFF, s.green = 0xFF00, s.blue = 0xFF0000,
      s.alpha = 0xFF000000;
      return true;
    case 87:
    case 90:
    case 91:  // B8G8R8A8
      s.encoding = Encoding::kMasks, s.bits = 32, s.red = 0xFF0000, s.green = 0xFF00, s.blue = 0xFF,
      s.alpha = 0xFF000000;
      return true;
    case 88:
    case 92:
    case 93:  // B8G8R8X8
      // The alpha mask stays 0, which MaskedChannel later reads as opaque.
      s.encoding = Encoding::kMasks, s.bits = 32, s.red = 0xFF0000, s.green = 0xFF00, s.blue = 0xFF;
      return true;
    default: return false;
  }
}

bool ParseHeader(std::span<const std::uint8_t> b, Surface& s) {
  // This one size check covers the fixed-offset reads below, the last of which ends at byte 108.
  // Only the DX10 header needs a check of its own.
  if (b.size() < kHeaderBytes || std::memcmp(b.data(), "DDS ", 4) != 0 || Le32(&b[4]) != 124) return false;
  s.height = Le32(&b[12]);
  s.width = Le32(&b[16]);
  const std::uint32_t flags = Le32(&b[80]), fourCc = Le32(&b[84]);
  if (flags & kFourCc) {
    if (fourCc == FourCc("DX10")) {
      if (b.size() < kHeaderBytes + kDx10Bytes) return false;
      s.offset += kDx10Bytes;
      return FromDxgi(Le32(&b[kHeaderBytes]), s);
    }
    if (fourCc == FourCc("DXT1"))
      s.encoding = Encoding::kBc1;
    else if (fourCc == FourCc("DXT2") || fourCc == FourCc("DXT3"))
      s.encoding = Encoding::kBc2;
    else if (fourCc == FourCc("DXT4") || fourCc == FourCc("DXT5"))
      s.encoding = Encoding::kBc3;
    else if (fourCc == FourCc("ATI1") || fourCc == FourCc("BC4U"))
      s.encoding = Encoding::kBc4;
    else if (fourCc == FourCc("BC4S"))
      s.encoding = Encoding::kBc4, s.signedBc = true;
    else if (fourCc == FourCc("ATI2") || fourCc == FourCc("BC5U"))
      s.encoding = Encoding::kBc5;
    else if (fourCc == FourCc("BC5S"))
      s.encoding = Encoding::kBc5, s.signedBc = true;
    return s.encoding != Encoding::kNone;
  }
  if (!(flags & (kRgb | kLuminance | kAlphaOnly))) return false;
  s.encoding = Encoding::kMasks;
  s.bits = Le32(&b[88]);
  s.red = Le32(&b[92]), s.green = Le32(&b[96]), s.blue = Le32(&b[100]);
  // Without either alpha flag the mask is dropped whatever the file holds there, so the surface
  // shows opaque.
  s.alpha = flags & (kAlphaPixels | kAlphaOnly) ? Le32(&b[104]) : 0;
  s.luminance = (flags & kLuminance) != 0;
  // Decode works in whole bytes per pixel, at most four, and the shift that builds inPixel needs a
  // count below 32 in its second branch.
  if (s.bits != 8 && s.bits != 16 && s.bits != 24 && s.bits != 32) return false;
  // Some writers leave the masks of luminance surfaces at 0xFF000000 whatever their size; other
  // readers take the low byte for the grey and the next for the alpha, as we then do.
  const std::uint32_t inPixel = s.bits == 32 ? 0xFFFFFFFFu : (1u << s.bits) - 1;
  // An 8-bit surface with a red mask of 0xFF000000 has no mask bit inside its pixel, so its grey
  // is read through 0xFF. Likewise an alpha mask outside the pixel becomes 0xFF00 from 16 bits up,
  // and 0, meaning opaque, at 8 bits.
  if (s.luminance && (s.red & inPixel) == 0) s.red = 0xFF;
  if (s.luminance && s.alpha != 0 && (s.alpha & inPixel) == 0) s.alpha = s.bits >= 16 ? 0xFF00 : 0;
  // Bits beyond the pixel can never be set in the data, yet would raise the maximum MaskedChannel
  // divides by and darken the channel. Trimming comes last, because the two repairs above look at
  // the untrimmed masks.
  s.red &= inPixel, s.green &= inPixel, s.blue &= inPixel, s.alpha &= inPixel;
  return true;
}

std::uint8_t MaskedChannel(std::uint32_t pixel, std::uint32_t mask, std::uint8_t absent) {
  // A zero mask has to leave here: it would make the shift 32 and the divisor 0.
  if (mask == 0) return absent;
  const int shift = std::countr_zero(mask);
  const std::uint64_t max = mask >> shift;
  // Scales to 0..255 with rounding. Under the mask 0xF800 a field of 16 out of 31 becomes (16 *
  // 255 + 15) / 31 = 132.
  return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

// A BC1 colour block's four colours in RGBA; the fourth is clear black in three-colour blocks.
void Bc1Colours(const std::uint8_t* block, bool allowClear, std::array<std::array<std::uint8_t, 4>, 4>& c) {
  const unsigned c0 = Le16(block), c1 = Le16(block + 2);
  const auto expand = [](unsigned v, std::array<std::uint8_t, 4>& out) {
    // The 5-6-5 fields are widened by repeating their top bits, so 31 and 63 become 255 and 0
    // stays 0.
    const unsigned r = v >> 11, g = v >> 5 & 63, b = v & 31;
    out = {static_cast<std::uint8_t>(r << 3 | r >> 2), static_cast<std::uint8_t>(g << 2 | g >> 4),
           static_cast<std::uint8_t>(b << 3 | b >> 2), 255};
  };
  expand(c0, c[0]);
  expand(c1, c[1]);
  for (int i = 0; i < 3; ++i) {
    // The order of the two stored colours selects the palette. If the first is larger, or the
    // caller rules out clear pixels as for BC2 and BC3, two colours lie at thirds: 255 and 0 give
    // 170 and 85. Otherwise there is one midpoint, 128, and the last entry is black with alpha 0.
    if (c0 > c1 || !allowClear) {
      c[2][i] = static_cast<std::uint8_t>((2 * c[0][i] + c[1][i] + 1) / 3);
      c[3][i] = static_cast<std::uint8_t>((c[0][i] + 2 * c[1][i] + 1) / 3);
    } else {
      c[2][i] = static_cast<std::uint8_t>((c[0][i] + c[1][i] + 1) / 2);
      c[3][i] = 0;
    }
  }
  c[2][3] = 255;
  c[3][3] = c0 > c1 || !allowClear ? 255 : 0;
}

// A BC3 alpha or BC4 block's sixteen values.
void Bc4Values(const std::uint8_t* block, bool isSigned, std::array<std::uint8_t, 16>& out) {
  std::array<int, 8> v{};
  int a0 = block[0], a1 = block[1];
  if (isSigned) {  // -127..127 (-128 is -127) shown as 0..255
    // The stored byte is two's complement: 0x81 is 129 - 256 = -127. The conversion has to precede
    // the comparison below, which would order negative ends wrongly as raw bytes.
    a0 = std::max(a0 < 128 ? a0 : a0 - 256, -127);
    a1 = std::max(a1 < 128 ? a1 : a1 - 256, -127);
  }
  v[0] = a0, v[1] = a1;
  // A larger first end gives six steps between the ends: 255 and 0 yield 219 first and 36 last.
  // Otherwise there are four steps, so 0 and 255 start with 51, and the last two entries are the
  // extremes of the range.
  if (a0 > a1) {
    for (std::size_t k = 2; k < 8; ++k) {
      const int i = static_cast<int>(k) - 1;
      v[k] = ((7 - i) * a0 + i * a1 + 3) / 7;
    }
  } else {
    for (std::size_t k = 2; k < 6; ++k) {
      const int i = static_cast<int>(k) - 1;
      v[k] = ((5 - i) * a0 + i * a1 + 2) / 5;
    }
    v[6] = isSigned ? -127 : 0;
    v[7] = isSigned ? 127 : 255;
  }
  std::uint64_t indices = 0;
  // The six bytes after the ends form one 48-bit number, lowest byte first, holding three bits for
  // each pixel from pixel 0 up.
  for (int i = 0; i < 6; ++i) indices |= std::uint64_t{block[2 + i]} << (8 * i);
  for (std::size_t i = 0; i < 16; ++i) {
    const int value = v[(indices >> (3 * i)) & 7];
    // Signed values move from -127..127 to 0..255, so -127 becomes 0, 0 becomes 128 and 127
    // becomes 255.
    out[i] = static_cast<std::uint8_t>(isSigned ? ((value + 127) * 255 + 127) / 254 : value);
  }
}

// One 4x4 block to RGBA, sixteen pixels in rows.
void DecodeBlock(const Surface& s, const std::uint8_t* block, std::array<std::uint8_t, 64>& px) {
  std::array<std::array<std::uint8_t, 4>, 4> colours{};
  std::array<std::uint8_t, 16> first{}, second{};
  switch (s.encoding) {
    case Encoding::kBc4:
      Bc4Values(block, s.signedBc, first);
      for (std::size_t i = 0; i < 16; ++i) px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = first[i], px[i * 4 + 3] = 255;
      return;
    case Encoding::kBc5:
      Bc4Values(block, s.signedBc, first);
      Bc4Values(block + 8, s.signedBc, second);
      for (std::size_t i = 0; i < 16; ++i)
        px[i * 4] = first[i], px[i * 4 + 1] = second[i], px[i * 4 + 2] = 0, px[i * 4 + 3] = 255;
      return;
    case Encoding::kBc7: DecodeBc7Block(block, px); return;
    default: break;
  }
  // BC2 and BC3 keep alpha in the first eight bytes and a BC1-style colour block in the last
  // eight; BC1 has the colour block alone.
  const std::uint8_t* colour = s.encoding == Encoding::kBc1 ? block : block + 8;
  Bc1Colours(colour, s.encoding == Encoding::kBc1, colours);
  const std::uint32_t indices = Le32(colour + 4);
  if (s.encoding == Encoding::kBc3) Bc4Values(block, false, first);
  for (std::size_t i = 0; i < 16; ++i) {
    // Copies the palette's alpha too, which stands for BC1; BC2 and BC3 replace it just below.
    std::memcpy(&px[i * 4], colours[(indices >> (2 * i)) & 3].data(), 4);
    if (s.encoding == Encoding::kBc2) {
      // Four bits of alpha a pixel, the low half of each byte first. Multiplying by 17 takes 15 to
      // 255 exactly.
      const unsigned a = (block[i / 2] >> (4 * (i % 2))) & 15;
      px[i * 4 + 3] = static_cast<std::uint8_t>(a * 17);
    } else if (s.encoding == Encoding::kBc3) {
      px[i * 4 + 3] = first[i];
    }
  }
}

// Writes into a buffer the caller has sized to width * height * 4 and zeroed, so rows missing from
// a cut file stay transparent. Returns false only if not even one row, or row of blocks, is
// complete.
bool Decode(const Surface& s, std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& rgba) {
  const std::size_t width = s.width, height = s.height;
  const std::uint8_t* data = bytes.data() + s.offset;
  // Relies on Render having checked that the file reaches past the offset; otherwise this unsigned
  // difference would wrap to a huge count.
  const std::size_t available = bytes.size() - s.offset;
  if (s.BlockCompressed()) {
    // Partial blocks at the right and bottom are stored whole, so the counts round up: a width of
    // 5 takes 2 blocks. The copy loops below drop the pixels outside the picture.
    const std::size_t across = (width + 3) / 4, down = (height + 3) / 4;
    std::array<std::uint8_t, 64> px{};
    std::size_t rowsDone = 0;
    for (std::size_t by = 0; by < down; ++by) {
      if ((by * across + across) * s.BlockBytes() > available) break;  // a cut file keeps its whole block rows
      for (std::size_t bx = 0; bx < across; ++bx) {
        DecodeBlock(s, data + (by * across + bx) * s.BlockBytes(), px);
        for (std::size_t y = 0; y < 4 && by * 4 + y < height; ++y)
          for (std::size_t x = 0; x < 4 && bx * 4 + x < width; ++x)
            std::memcpy(&rgba[((by * 4 + y) * width + bx * 4 + x) * 4], &px[(y * 4 + x) * 4], 4);
      }
      ++rowsDone;
    }
    return rowsDone > 0;
  }
  // Rows are taken as tightly packed, with no padding between them.
  const std::size_t pixelBytes = s.bits / 8, stride = width * pixelBytes;
  std::size_t y = 0;
  for (; y < height && (y + 1) * stride <= available; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = data + y * stride + x * pixelBytes;
      std::uint32_t pixel = 0;
      // The pixel is assembled lowest byte first, which matches the way the masks were read and
      // handles one to four bytes alike.
      for (std::size_t i = 0; i < pixelBytes; ++i) pixel |= std::uint32_t{p[i]} << (8 * i);
      std::uint8_t* o = &rgba[(y * width + x) * 4];
      if (s.luminance) {
        o[0] = o[1] = o[2] = MaskedChannel(pixel, s.red, 0);
      } else if (s.red == 0 && s.green == 0 && s.blue == 0) {
        o[0] = o[1] = o[2] = 0;  // alpha only
      } else {
        o[0] = MaskedChannel(pixel, s.red, 0), o[1] = MaskedChannel(pixel, s.green, 0),
        o[2] = MaskedChannel(pixel, s.blue, 0);
      }
      o[3] = MaskedChannel(pixel, s.alpha, 255);
    }
  return y > 0;
}

// BC6H: light averaged before the tone curve, a row of blocks at a time.
bool DecodeBc6h(const Surface& s, std::span<const std::uint8_t> bytes, Box box, Picture& out) {
  const std::size_t width = s.width, height = s.height;
  const std::size_t across = (width + 3) / 4, down = (height + 3) / 4;
  const std::uint8_t* data = bytes.data() + s.offset;
  const std::size_t available = bytes.size() - s.offset;
  // Requires one complete row of blocks before the shrinker and the row buffer are set up.
  if (across * 16 > available) return false;
  const FittedSize fit = FitInBox(s.width, s.height, box, false);
  LinearShrinker shrinker(static_cast<int>(width), static_cast<int>(height),
                          std::min(fit.width, static_cast<int>(width)), std::min(fit.height, static_cast<int>(height)));
  // Holds four rows of pixels with four floats each. Blocks overwrite only the first three, so the
  // alpha of 1 set here lasts through every reuse of the buffer.
  std::vector<float> rows(width * 4 * 4, 1.0f);
  std::array<float, 48> block{};
  for (std::size_t by = 0; by < down && (by + 1) * across * 16 <= available; ++by) {
    for (std::size_t bx = 0; bx < across; ++bx) {
      DecodeBc6hBlock(data + (by * across + bx) * 16, s.signedBc, block);
      for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 4 && bx * 4 + x < width; ++x)
          std::memcpy(&rows[(y * width + bx * 4 + x) * 4], &block[(y * 4 + x) * 3], 3 * sizeof(float));
    }
    // The last row of blocks may reach below the picture; pushing only the real rows keeps the
    // count within the height given to the shrinker.
    for (std::size_t y = 0; y < 4 && by * 4 + y < height; ++y) shrinker.PushRow(&rows[y * width * 4]);
  }
  out = shrinker.Finish();
  return true;
}

class DdsProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "DDS"; }

  // Checks the length first, as the header size it compares is in bytes 4 to 7.
  bool Recognizes(std::span<const std::uint8_t> head) const override {
    return head.size() >= 8 && std::memcmp(head.data(), "DDS ", 4) == 0 && Le32(&head[4]) == 124;
  }

  // Parses the header, applies the size limits, and only then allocates and decodes. BC6H is
  // shrunk as light while it is read; the other formats are decoded at full size and shrunk
  // afterwards.
  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    FileBytes data;
    if (!data.Read(file.Fd(), kMaxRasterFileBytes)) return Verdict::Broken("unreadable or too large");
    const std::span<const std::uint8_t> bytes = data.Bytes();
    Surface s;
    if (!ParseHeader(bytes, s)) return Verdict::Broken("not a surface format we read");
    if (!WithinRasterLimits(s.width, s.height)) return Verdict::Broken("larger than the raster limits");
    // Widened before multiplying, since the product of two 32-bit sides can exceed 32 bits.
    const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
    if (pixels > kMaxWholeDecodePixels) return Verdict::Broken("larger than the whole-decode limit");
    // Has to come before the subtraction below and the same one in both decoders, which would wrap
    // if the file ended before the pixels.
    if (bytes.size() <= s.offset) return Verdict::kBroken;
    // Half a byte a pixel at least (BC1, BC4): a file holding less than an eighth of its surface
    // is broken, and a forged size must not cost a full-size picture.
    if ((bytes.size() - s.offset) * 16 < pixels) return Verdict::Broken("far fewer bytes than pixels");
    if (s.encoding == Encoding::kBc6h) {
      if (!DecodeBc6h(s, bytes, box, out)) return Verdict::kBroken;
      // Set after decoding, because the decoder assigns a whole new picture to out and would wipe
      // the source size; the other branch keeps the same order.
      out.SetSource(s.width, s.height);
      return Verdict::kOk;
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(pixels) * 4, 0);
    if (!Decode(s, bytes, rgba)) return Verdict::kBroken;
    const FittedSize fit = FitInBox(s.width, s.height, box, false);
    out = Downscale(rgba.data(), std::size_t{s.width} * 4, static_cast<int>(s.width), static_cast<int>(s.height),
                    RowFormat::kRgba8, fit.width, fit.height);
    out.SetSource(s.width, s.height);
    return Verdict::kOk;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeDdsProvider() { return std::make_unique<DdsProvider>(); }

}  // namespace gp
