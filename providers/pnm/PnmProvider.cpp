// Netpbm thumbnails with a small reader of our own: PBM, PGM and PPM, plain (P1-P3) and raw
// (P4-P6) with any maxval up to 65535; PAM (P7) with its TUPLTYPEs (black and white, grey,
// RGB, each with or without alpha; a missing type is taken from the depth); and PFM (PF colour,
// Pf grey), whose floats are clamped to 0..1 and shown as stored, as other readers do, rows
// bottom first, little-endian when the scale is negative.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/Limits.h"
#include "providers/pnm/PnmFamily.h"

namespace gp {
namespace {

// The header's words and numbers: whitespace apart, '#' comments to the end of the line.
class Tokens {
 public:
  // The default start skips the two magic bytes. SampleReader passes a later start to go on with
  // plain samples after the header.
  explicit Tokens(std::span<const std::uint8_t> bytes, std::size_t at = 2) : bytes_(bytes), at_(at) {}

  // The view points into the file's bytes, so it lasts only as long as they do. It is empty only
  // at the end of the data, which callers take as failure. A word longer than 64 bytes comes back
  // in pieces.
  std::string_view Word() {
    SkipSpace();
    const std::size_t start = at_;
    while (at_ < bytes_.size() && !IsSpace(bytes_[at_]) && bytes_[at_] != '#' && at_ - start < 64) ++at_;
    return {reinterpret_cast<const char*>(bytes_.data()) + start, at_ - start};
  }
  // A decimal number below 2^32, or false.
  bool Number(std::uint32_t& value) {
    const std::string_view word = Word();
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range can be
    // tested once after the loop.
    if (word.empty() || word.size() > 10) return false;
    std::uint64_t v = 0;
    for (const char c : word) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
  }
  // One plain-PBM digit: they need no whitespace between them.
  bool Bit(std::uint32_t& value) {
    // Four calls on "0110" give 0, 1, 1, 0. Whitespace and comments may still stand between
    // digits; another character ends the samples.
    SkipSpace();
    if (at_ >= bytes_.size() || (bytes_[at_] != '0' && bytes_[at_] != '1')) return false;
    value = bytes_[at_++] - '0';
    return true;
  }
  // The raster starts after exactly one whitespace byte past the header's last number.
  std::size_t RasterStart() const { return at_ + 1; }
  std::size_t At() const { return at_; }

 private:
  static bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  void SkipSpace() {
    while (at_ < bytes_.size()) {
      // The comment's line end is left in place and is skipped as whitespace in the next round.
      if (bytes_[at_] == '#') {
        while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != '\r') ++at_;
      } else if (IsSpace(bytes_[at_])) {
        ++at_;
      } else {
        break;
      }
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
};

// PBM writes black as 1, while PAM's black and white type writes white as 1, so the two need
// layouts of their own.
enum class Layout { kBlackIsOne, kWhiteIsOne, kGrey, kRgb };

struct Image {
  // depth counts the samples of a pixel, alpha included. A maxval still 0 after parsing was never
  // given or was given as 0, and Render refuses it.
  std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  Layout layout = Layout::kGrey;
  bool alpha = false;
  bool plain = false;   // ASCII samples
  bool packed = false;  // P4: eight pixels a byte, rows padded to a byte
  bool floats = false;  // PFM
  bool littleEndian = false;
  // Offset of the first sample byte. ParsePam leaves it 0 until it meets ENDHDR and uses that to
  // tell an unfinished header.
  std::size_t raster = 0;
};

// Expects a kind from 1 to 6, which HasNetpbmMagic and the choice in Render ensure.
bool ParseNetpbm(std::span<const std::uint8_t> bytes, Image& image) {
  const char kind = static_cast<char>(bytes[1]);
  Tokens tokens(bytes);
  if (!tokens.Number(image.width) || !tokens.Number(image.height)) return false;
  // Bitmaps have no maxval in their header. Setting 1 lets their digits go through the same
  // division as other samples in SampleReader.
  image.maxval = 1;
  if (kind != '1' && kind != '4' && !tokens.Number(image.maxval)) return false;
  image.plain = kind <= '3';
  image.packed = kind == '4';
  image.layout = kind == '1' || kind == '4'   ? Layout::kBlackIsOne
                 : kind == '2' || kind == '5' ? Layout::kGrey
                                              : Layout::kRgb;
  image.depth = image.layout == Layout::kRgb ? 3 : 1;
  image.raster = tokens.RasterStart();
  return true;
}

// Fields may come in any order, and a repeated one replaces the earlier value. A word that is no
// known field is passed over, and its value is then read as a word of its own.
bool ParsePam(std::span<const std::uint8_t> bytes, Image& image) {
  Tokens tokens(bytes);
  std::string type;
  // The bound stops a header that never ends: after 64 words without ENDHDR, raster is still 0 and
  // the file is refused.
  for (int fields = 0; fields < 64; ++fields) {
    const std::string_view word = tokens.Word();
    if (word == "ENDHDR") {
      image.raster = tokens.RasterStart();
      break;
    }
    if (word.empty()) return false;
    if (word == "WIDTH" && !tokens.Number(image.width)) return false;
    if (word == "HEIGHT" && !tokens.Number(image.height)) return false;
    if (word == "DEPTH" && !tokens.Number(image.depth)) return false;
    if (word == "MAXVAL" && !tokens.Number(image.maxval)) return false;
    if (word == "TUPLTYPE") type = tokens.Word();
  }
  if (image.raster == 0 || image.depth == 0 || image.depth > 4) return false;
  // Depths 1 and 2 become grey, 3 and 4 become RGB; the even ones then gain alpha below, because
  // they have a sample more than their colours need.
  if (type.empty()) type = image.depth >= 3 ? "RGB" : "GRAYSCALE";
  // RGB_ALPHA is cut to RGB, so one list of base names serves both forms. The bare suffix is not
  // cut and fails as an unknown type.
  const bool withAlpha = type.size() > 6 && type.compare(type.size() - 6, 6, "_ALPHA") == 0;
  if (withAlpha) type.resize(type.size() - 6);
  image.layout = type == "BLACKANDWHITE" ? Layout::kWhiteIsOne : type == "GRAYSCALE" ? Layout::kGrey : Layout::kRgb;
  if (type != "BLACKANDWHITE" && type != "GRAYSCALE" && type != "RGB") return false;
  const std::uint32_t colours = image.layout == Layout::kRgb ? 3 : 1;
  // DecodeRows reads samples by position, so a depth too small for the type must stop here:
  // RGB_ALPHA needs 4, and 3 is refused.
  if (image.depth < colours + (withAlpha ? 1 : 0)) return false;
  image.alpha = withAlpha || image.depth > colours;
  return true;
}

bool ParsePfm(std::span<const std::uint8_t> bytes, Image& image) {
  Tokens tokens(bytes);
  if (!tokens.Number(image.width) || !tokens.Number(image.height)) return false;
  const std::string scale(tokens.Word());
  char* end = nullptr;
  const double value = std::strtod(scale.c_str(), &end);
  // The whole word has to be a number, so "1.0x" fails. Zero has no sign to give the byte order,
  // and it is refused as well.
  if (scale.empty() || end != scale.c_str() + scale.size() || value == 0 || !std::isfinite(value)) return false;
  image.floats = true;
  // Only the sign counts: -1.0 means little-endian and 1.0 big-endian. The size of the scale is
  // not applied to the samples.
  image.littleEndian = value < 0;
  image.layout = bytes[1] == 'F' ? Layout::kRgb : Layout::kGrey;
  image.depth = image.layout == Layout::kRgb ? 3 : 1;
  image.maxval = 1;
  image.raster = tokens.RasterStart();
  return true;
}

// The third byte must end the magic word, which keeps out text that merely begins with P and a
// digit. Render repeats this test on the whole file before it reads bytes[1].
bool HasNetpbmMagic(std::span<const std::uint8_t> head) {
  if (head.size() < 3 || head[0] != 'P') return false;
  const bool kind = (head[1] >= '1' && head[1] <= '7') || head[1] == 'F' || head[1] == 'f';
  const std::uint8_t next = head[2];
  return kind && (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '#');
}

// Hands out samples in file order from one of two positions: tokens_ for plain text, at_ for
// binary. It keeps a reference to the image, which must outlive it. Packed bitmaps use PackedRow
// in place of Next.
class SampleReader {
 public:
  SampleReader(std::span<const std::uint8_t> bytes, const Image& image)
      : bytes_(bytes), image_(image), tokens_(bytes, image.raster - 1), at_(image.raster) {}

  // The next sample in 0..1, or false at the end of the data.
  bool Next(double& value) {
    if (image_.floats) {
      if (at_ + 4 > bytes_.size()) return false;
      std::uint32_t bits;
      std::memcpy(&bits, &bytes_[at_], 4);
      // The four bytes were loaded in host order, so this swap supposes a little-endian host.
      if (!image_.littleEndian) bits = __builtin_bswap32(bits);
      at_ += 4;
      float f;
      std::memcpy(&f, &bits, 4);
      // Infinity becomes 1; minus infinity and NaN become 0, since neither is above zero. ToByte
      // therefore never gets a value outside 0 to 1.
      value = std::isfinite(f) ? std::clamp(static_cast<double>(f), 0.0, 1.0) : (f > 0 ? 1.0 : 0.0);
      return true;
    }
    std::uint32_t v = 0;
    if (image_.plain) {
      if (!(image_.layout == Layout::kBlackIsOne ? tokens_.Bit(v) : tokens_.Number(v))) return false;
    } else if (image_.maxval > 255) {
      if (at_ + 2 > bytes_.size()) return false;
      // Samples above one byte are big-endian: 01 00 is 256.
      v = std::uint32_t{bytes_[at_]} << 8 | bytes_[at_ + 1];
      at_ += 2;
    } else {
      if (at_ >= bytes_.size()) return false;
      v = bytes_[at_++];
    }
    // A sample above maxval counts as full: 300 with maxval 255 gives 1. The division needs a
    // maxval above zero, which Render has checked.
    value = std::min<double>(v, image_.maxval) / image_.maxval;
    return true;
  }
  // P4: the bit of pixel x in the row now read.
  bool PackedRow(std::size_t width, std::vector<std::uint8_t>& bits) {
    // Rows are padded to whole bytes: 10 pixels take 2 bytes, and the last 6 bits are ignored.
    const std::size_t rowBytes = (width + 7) / 8;
    if (at_ + rowBytes > bytes_.size()) return false;
    bits.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + rowBytes));
    at_ += rowBytes;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  const Image& image_;
  Tokens tokens_;
  std::size_t at_;
};

// Rounds to the nearest step, so 0.5 gives 127.5 and then 128.
std::uint8_t ToByte(double v) { return static_cast<std::uint8_t>(std::lround(v * 255)); }

// Decodes into rgba; rows missing at the end stay transparent. False when no row is whole.
bool DecodeRows(std::span<const std::uint8_t> bytes, const Image& image, std::vector<std::uint8_t>& rgba) {
  SampleReader reader(bytes, image);
  const std::size_t width = image.width;
  std::vector<std::uint8_t> packed;
  std::vector<double> samples(image.depth);
  // row counts in file order, so the row > 0 returns below mean that at least one whole row was
  // read, for bottom-up PFM too. A row cut midway keeps the pixels it already has.
  for (std::size_t row = 0; row < image.height; ++row) {
    // PFM rows run from the bottom up.
    const std::size_t y = image.floats ? image.height - 1 - row : row;
    std::uint8_t* out = &rgba[y * width * 4];
    if (image.packed && !reader.PackedRow(width, packed)) return row > 0;
    for (std::size_t x = 0; x < width; ++x) {
      if (image.packed) {
        samples[0] = (packed[x / 8] >> (7 - x % 8)) & 1;
      } else {
        for (double& s : samples)
          if (!reader.Next(s)) return row > 0;
      }
      std::uint8_t* o = out + x * 4;
      switch (image.layout) {
        case Layout::kBlackIsOne: o[0] = o[1] = o[2] = samples[0] > 0.5 ? 0 : 255; break;
        case Layout::kWhiteIsOne: o[0] = o[1] = o[2] = samples[0] > 0.5 ? 255 : 0; break;
        case Layout::kGrey: o[0] = o[1] = o[2] = ToByte(samples[0]); break;
        case Layout::kRgb: o[0] = ToByte(samples[0]), o[1] = ToByte(samples[1]), o[2] = ToByte(samples[2]); break;
      }
      // Alpha is the last sample of the pixel, whatever the number of colours before it.
      o[3] = image.alpha ? ToByte(samples[image.depth - 1]) : 255;
    }
  }
  return true;
}

class PnmProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "PNM"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasNetpbmMagic(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    FileBytes data;
    if (!data.Read(file.Fd(), kMaxRasterFileBytes)) return Verdict::Broken("unreadable or too large");
    const std::span<const std::uint8_t> bytes = data.Bytes();
    if (!HasNetpbmMagic(bytes)) return Verdict::kBroken;
    // The parsers fill in only what their format states; the rest keeps its defaults.
    Image image;
    const char kind = static_cast<char>(bytes[1]);
    const bool parsed = kind == '7'                  ? ParsePam(bytes, image)
                        : kind == 'F' || kind == 'f' ? ParsePfm(bytes, image)
                                                     : ParseNetpbm(bytes, image);
    if (!parsed || image.maxval == 0 || image.maxval > 65535) return Verdict::Broken("bad header");
    if (!WithinRasterLimits(image.width, image.height)) return Verdict::Broken("larger than the raster limits");
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    if (pixels > kMaxWholeDecodePixels) return Verdict::Broken("larger than the whole-decode limit");
    // At least a bit a pixel (P4) and at most... a forged size must not cost a full-size picture.
    const std::uint64_t available = image.raster < bytes.size() ? bytes.size() - image.raster : 0;
    // The test is loose, one byte for 64 pixels, so files cut short still show their first rows:
    // 640000 pixels need at least 10000 bytes.
    if (available * 8 < pixels / 8) return Verdict::Broken("far fewer bytes than pixels");
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(pixels) * 4, 0);
    if (!DecodeRows(bytes, image, rgba)) return Verdict::kBroken;
    const FittedSize fit = FitInBox(image.width, image.height, box, false);
    out = Downscale(rgba.data(), std::size_t{image.width} * 4, static_cast<int>(image.width),
                    static_cast<int>(image.height), RowFormat::kRgba8, fit.width, fit.height);
    out.SetSource(image.width, image.height);
    return Verdict::kOk;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakePnmProvider() { return std::make_unique<PnmProvider>(); }

}  // namespace gp
