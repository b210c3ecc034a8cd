// BMP files that peers show and a plain reader gets wrong: run-length compression with the
// escapes that leave pixels transparent, the short OS/2 2.x header, uncommon bitfield masks
// and pixel-data offsets that disagree with the headers. Each file is compared with an
// independent decode (the picture it was made from, or ImageMagick's) shrunk by area averaging.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "providers/bmp/BmpFamily.h"
#include "tests/providers/bmp/BmpBytes.h"
#include "tests/support/CornerFixtures.h"

namespace gp {
namespace {

using test::FullImage;
using test::Put;

// A palette picture: an index per pixel, or -1 where the file leaves the pixel out.
struct Indexed {
  int width = 0, height = 0;
  std::vector<int> index;
  std::vector<std::array<std::uint8_t, 3>> palette;  // RGB
  int& At(int x, int y) { return index[static_cast<std::size_t>(y) * width + x]; }
  int At(int x, int y) const { return index[static_cast<std::size_t>(y) * width + x]; }

  FullImage Expected() const {
    FullImage image = test::BlankImage(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        if (At(x, y) < 0) continue;
        double* p = image.At(x, y);
        for (int c = 0; c < 3; ++c)
          p[c] = palette[static_cast<std::size_t>(At(x, y))][static_cast<std::size_t>(c)] / 255.0;
        p[3] = 1;
      }
    return image;
  }
};

// Bands of colour with runs of varying length, so that the encoder makes both encoded and
// absolute runs.
Indexed MakeIndexed(int width, int height, int colours) {
  Indexed image{width, height, std::vector<int>(static_cast<std::size_t>(width) * height), {}};
  for (int i = 0; i < colours; ++i)
    image.palette.push_back({static_cast<std::uint8_t>(i * 255 / (colours - 1)),
                             static_cast<std::uint8_t>((i * 97) % 256),
                             static_cast<std::uint8_t>(255 - i * 255 / (colours - 1))});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.At(x, y) = x % 23 < 9 ? (x / 23 + y / 17) % colours : (x * 7 + y) % colours;
  return image;
}

// Holes the escapes make: a block skipped by deltas, row ends cut by end-of-line, the top
// rows cut by end-of-bitmap.
void PunchHoles(Indexed& image) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const bool block =
          x >= image.width / 3 && x < image.width / 3 + 40 && y >= image.height / 3 && y < image.height / 2;
      const bool rowEnd = y > image.height / 2 && y < 2 * image.height / 3 && x > 3 * image.width / 4;
      const bool top = y < image.height / 8;
      if (block || rowEnd || top) image.At(x, y) = -1;
    }
}

// Our own run-length writer, row by row from the bottom: repeats become encoded runs, other
// pixels absolute runs; holes become deltas, end-of-line and end-of-bitmap.
std::string EncodeRle(const Indexed& image, int bits) {
  std::string out;
  const auto pack = [&](const std::vector<int>& values) {
    if (bits == 8) {
      for (const int v : values) out.push_back(static_cast<char>(v));
      if (values.size() % 2 != 0) out.push_back(0);
      return;
    }
    std::string bytes;
    for (std::size_t i = 0; i < values.size(); i += 2)
      bytes.push_back(static_cast<char>(values[i] << 4 | (i + 1 < values.size() ? values[i + 1] : 0)));
    if (bytes.size() % 2 != 0) bytes.push_back(0);
    out += bytes;
  };
  for (int row = 0; row < image.height; ++row) {
    const int y = image.height - 1 - row;
    bool restEmpty = true;
    for (int r = row; r < image.height && restEmpty; ++r)
      for (int x = 0; x < image.width; ++x) restEmpty = restEmpty && image.At(x, image.height - 1 - r) < 0;
    if (restEmpty) break;
    int x = 0;
    while (x < image.width) {
      if (image.At(x, y) < 0) {
        int end = x;
        while (end < image.width && image.At(end, y) < 0) ++end;
        if (end == image.width) break;  // end-of-line leaves the rest of the row out
        for (int skip = end - x; skip > 0; skip -= 255)
          out += std::string{'\0', '\2', static_cast<char>(std::min(skip, 255)), '\0'};
        x = end;
        continue;
      }
      int run = 1;
      while (x + run < image.width && run < 255 && image.At(x + run, y) == image.At(x, y)) ++run;
      if (run >= 2) {
        out.push_back(static_cast<char>(run));
        out.push_back(static_cast<char>(bits == 8 ? image.At(x, y) : image.At(x, y) * 17));
        x += run;
        continue;
      }
      std::vector<int> literal;
      while (x < image.width && literal.size() < 255 && image.At(x, y) >= 0 &&
             (x + 1 >= image.width || image.At(x + 1, y) != image.At(x, y)))
        literal.push_back(image.At(x++, y));
      if (literal.size() < 3) {
        for (const int v : literal) out += std::string{'\1', static_cast<char>(bits == 8 ? v : v << 4)};
        continue;
      }
      out.push_back(0);
      out.push_back(static_cast<char>(literal.size()));
      pack(literal);
    }
    out += std::string{'\0', '\0'};
  }
  out += std::string{'\0', '\1'};
  return out;
}

// File header, info header and palette (4-byte entries unless paletteEntry is 3), pixels at
// offset (0: right after the palette).
std::string BmpFile(const std::string& info, const std::vector<std::array<std::uint8_t, 3>>& palette,
                    const std::string& pixels, std::uint32_t offset = 0, const std::string& gap = "") {
  std::string table;
  for (const auto& c : palette)
    table += std::string{static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0]), '\0'};
  std::string file = "BM";
  Put(file, 14 + info.size() + table.size() + gap.size() + pixels.size(), 4);
  Put(file, 0, 4);
  Put(file, offset != 0 ? offset : 14 + info.size() + table.size() + gap.size(), 4);
  return file + info + table + gap + pixels;
}

// A Windows info header of size bytes (40 or more); fields past the first 40 are zero but
// for the masks.
std::string InfoHeader(std::uint32_t size, int width, int height, int bits, std::uint32_t compression,
                       std::uint32_t colours, const std::vector<std::uint32_t>& masks = {}) {
  std::string info;
  Put(info, size, 4);
  Put(info, static_cast<std::uint32_t>(width), 4);
  Put(info, static_cast<std::uint32_t>(height), 4);
  Put(info, 1, 2);
  Put(info, static_cast<std::uint64_t>(bits), 2);
  Put(info, compression, 4);
  Put(info, 0, 4);
  Put(info, 2835, 4);
  Put(info, 2835, 4);
  Put(info, colours, 4);
  Put(info, 0, 4);
  for (const std::uint32_t m : masks) Put(info, m, 4);
  if (info.size() < size) info.resize(size, '\0');
  return info;
}

// The first 16 bytes of an OS/2 2.x header: size, width, height, planes, bits; the rest is
// implied (no compression, a full palette of 4-byte entries).
std::string Os2ShortHeader(int width, int height, int bits) {
  std::string info;
  Put(info, 16, 4);
  Put(info, static_cast<std::uint32_t>(width), 4);
  Put(info, static_cast<std::uint32_t>(height), 4);
  Put(info, 1, 2);
  Put(info, static_cast<std::uint64_t>(bits), 2);
  return info;
}

// Uncompressed bottom-up rows of bits per pixel from a per-pixel value.
std::string PlainRows(int width, int height, int bits, const std::function<std::uint32_t(int, int)>& value) {
  const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  std::string pixels;
  for (int row = 0; row < height; ++row) {
    std::string line(stride, '\0');
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = value(x, height - 1 - row);
      for (int b = 0; b < bits / 8; ++b)
        line[static_cast<std::size_t>(x * (bits / 8) + b)] = static_cast<char>(v >> (8 * b));
    }
    pixels += line;
  }
  return pixels;
}

// The pattern through 16-bit masks, and the colours a reader must make of it.
struct Masks {
  std::uint32_t red, green, blue, alpha;
};
std::uint32_t Channel(double v, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t max = mask >> shift;
  return static_cast<std::uint32_t>(std::lround(v * max)) << shift;
}
double Quantised(double v, std::uint32_t mask) {
  const std::uint32_t max = mask >> std::countr_zero(mask);
  return static_cast<double>(std::lround(v * max)) / max;
}

struct Fixture {
  std::string bytes;
  FullImage expected;
};

struct BmpCase {
  const char* name;
  std::function<Fixture()> make;
  friend void PrintTo(const BmpCase& c, std::ostream* os) { *os << c.name; }
};

constexpr int kWidth = 301, kHeight = 203;  // odd sides, so rows need padding and nibbles split

Fixture RleWithEscapes(int bits) {
  Indexed image = MakeIndexed(kWidth, kHeight, bits == 8 ? 200 : 16);
  PunchHoles(image);
  const std::uint32_t compression = bits == 8 ? 1 : 2;
  return {BmpFile(InfoHeader(40, kWidth, kHeight, bits, compression, static_cast<std::uint32_t>(image.palette.size())),
                  image.palette, EncodeRle(image, bits)),
          image.Expected()};
}

Fixture ByImageMagick(const std::string& options) {
  const auto png = test::ScratchDir() / "bmp-source.png";
  const auto bmp = test::ScratchDir() / "bmp-by-imagemagick.bmp";
  EXPECT_EQ(test::Run("convert -size 300x200 gradient:red-blue -swirl 120 '" + png.string() + "'"), 0);
  EXPECT_EQ(test::Run("convert '" + png.string() + "' " + options + " '" + bmp.string() + "'"), 0);
  return {test::ReadFileBytes(bmp), test::ImageMagickDecode(bmp)};
}

// An 8-bit file with an OS/2 header and a palette of fewer than 256 colours, its end told only
// by where the pixels start (neither header has a count of colours): the core header's entries
// are 3 bytes, the short 2.x header's 4.
Fixture Os2ShortPalette(bool core) {
  const Indexed image = MakeIndexed(kWidth, kHeight, 20);
  std::string info;
  if (core) {
    Put(info, 12, 4);
    Put(info, kWidth, 2);
    Put(info, kHeight, 2);
    Put(info, 1, 2);
    Put(info, 8, 2);
  } else {
    info = Os2ShortHeader(kWidth, kHeight, 8);
  }
  std::string table;
  for (const auto& c : image.palette) {
    table += std::string{static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
    if (!core) table += '\0';
  }
  const std::string pixels =
      PlainRows(kWidth, kHeight, 8, [&](int x, int y) { return static_cast<std::uint32_t>(image.At(x, y)); });
  std::string file = "BM";
  Put(file, 14 + info.size() + table.size() + pixels.size(), 4);
  Put(file, 0, 4);
  Put(file, 14 + info.size() + table.size(), 4);
  return {file + info + table + pixels, image.Expected()};
}

Fixture Os2Short(int bits) {
  if (bits == 8) {
    const Indexed image = MakeIndexed(kWidth, kHeight, 256);
    return {BmpFile(Os2ShortHeader(kWidth, kHeight, 8), image.palette,
                    PlainRows(kWidth, kHeight, 8,
                              [&](int x, int y) { return static_cast<std::uint32_t>(image.At(x, y)); })),
            image.Expected()};
  }
  const FullImage pattern = test::TestPattern(kWidth, kHeight);
  FullImage expected = pattern;
  const auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
  for (double& v : expected.rgba) v = byte(v) / 255.0;
  return {BmpFile(Os2ShortHeader(kWidth, kHeight, 24), {},
                  PlainRows(kWidth, kHeight, 24,
                            [&](int x, int y) {
                              const double* p = pattern.At(x, y);
                              return byte(p[2]) | byte(p[1]) << 8 | byte(p[0]) << 16;
                            })),
          expected};
}

Fixture Bitfields16(std::uint32_t headerSize, Masks m) {
  const FullImage pattern = test::TestPattern(kWidth, kHeight);
  FullImage expected = pattern;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      double* p = expected.At(x, y);
      p[0] = Quantised(p[0], m.red);
      p[1] = Quantised(p[1], m.green);
      p[2] = Quantised(p[2], m.blue);
      // The pattern's own alpha is 1; a varying one shows whether the alpha mask is used.
      p[3] = m.alpha != 0 ? Quantised(static_cast<double>(x) / kWidth, m.alpha) : 1;
    }
  std::vector<std::uint32_t> masks = {m.red, m.green, m.blue};
  if (headerSize >= 56) masks.push_back(m.alpha);
  return {BmpFile(InfoHeader(headerSize, kWidth, kHeight, 16, 3, 0, masks), {},
                  PlainRows(kWidth, kHeight, 16,
                            [&](int x, int y) {
                              const double* p = pattern.At(x, y);
                              return Channel(p[0], m.red) | Channel(p[1], m.green) | Channel(p[2], m.blue) |
                                     Channel(static_cast<double>(x) / kWidth, m.alpha);
                            })),
          expected};
}

// An 8-bit file whose offset field is wrong or leaves a gap before the pixels.
Fixture Offset(std::uint32_t offset, const std::string& gap) {
  const Indexed image = MakeIndexed(kWidth, kHeight, 256);
  return {
      BmpFile(InfoHeader(40, kWidth, kHeight, 8, 0, 256), image.palette,
              PlainRows(kWidth, kHeight, 8, [&](int x, int y) { return static_cast<std::uint32_t>(image.At(x, y)); }),
              offset, gap),
      image.Expected()};
}

Fixture TruncatedRle8() {
  Indexed image = MakeIndexed(kWidth, kHeight, 200);
  std::string runs = EncodeRle(image, 8);
  runs.resize(runs.size() / 2);
  // What survives is the bottom rows; the decoder keeps them and the rest stays clear.
  Fixture whole{BmpFile(InfoHeader(40, kWidth, kHeight, 8, 1, 200), image.palette, runs), image.Expected()};
  std::vector<std::uint8_t> data(runs.begin(), runs.end());
  int rowsKept = 0;
  for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
    if (data[at] == 0 && data[at + 1] == 0)
      ++rowsKept;
    else if (data[at] == 0 && data[at + 1] >= 3)
      at += (data[at + 1] + 1u) / 2 * 2;
  }
  for (int y = 0; y < kHeight - rowsKept - 1; ++y)
    for (int x = 0; x < kWidth; ++x) whole.expected.At(x, y)[3] = 0;
  return whole;
}

class BmpCorners : public testing::TestWithParam<BmpCase> {};

TEST_P(BmpCorners, MatchesAnIndependentDecodeShrunkByAreaAveraging) {
  const Fixture fixture = GetParam().make();
  ASSERT_GT(fixture.expected.width, 0);
  test::ExpectCloseAtFittedSize(*MakeBmpProvider(), test::WriteScratchFile("corner.bmp", fixture.bytes), {256, 256},
                                fixture.expected, 6.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BmpCorners,
    testing::Values(BmpCase{"Rle8WithDeltaEndOfLineAndEndOfBitmap", [] { return RleWithEscapes(8); }},
                    BmpCase{"Rle4WithDeltaEndOfLineAndEndOfBitmap", [] { return RleWithEscapes(4); }},
                    BmpCase{"Rle8ByImageMagick", [] { return ByImageMagick("-colors 200 -compress RLE"); }},
                    BmpCase{"Rle4ByImageMagick", [] { return ByImageMagick("-colors 16 -compress RLE"); }},
                    BmpCase{"Rle8TruncatedKeepsTheBottomRows", TruncatedRle8},
                    BmpCase{"Os2ShortHeader8Bit", [] { return Os2Short(8); }},
                    BmpCase{"Os2ShortHeader24Bit", [] { return Os2Short(24); }},
                    BmpCase{"Os2CoreHeaderWithAShortPalette", [] { return Os2ShortPalette(true); }},
                    BmpCase{"Os2ShortHeaderWithAShortPalette", [] { return Os2ShortPalette(false); }},
                    BmpCase{"Bitfields16Red6Green5Blue5",
                            [] {
                              return Bitfields16(40, {0xfc00, 0x03e0, 0x001f, 0});
                            }},
                    BmpCase{"Bitfields16Red2Green3Blue1",
                            [] {
                              return Bitfields16(40, {0x0030, 0x000e, 0x0001, 0});
                            }},
                    BmpCase{"Bitfields16Alpha1Red9Green2Blue4",
                            [] {
                              return Bitfields16(56, {0x7fc0, 0x0030, 0x000f, 0x8000});
                            }},
                    BmpCase{"Bitfields16Red3Green10Blue3",
                            [] {
                              return Bitfields16(40, {0xe000, 0x1ff8, 0x0007, 0});
                            }},
                    BmpCase{"Bitfields16Argb4444",
                            [] {
                              return Bitfields16(108, {0x0f00, 0x00f0, 0x000f, 0xf000});
                            }},
                    BmpCase{"OffsetPointingIntoThePalette", [] { return Offset(14 + 40 + 100, ""); }},
                    BmpCase{"OffsetZero", [] { return Offset(1, ""); }},
                    BmpCase{"OffsetPastAGapIsKept", [] { return Offset(0, std::string(37, '\x55')); }}),
    test::CaseName());

TEST(BmpCorners, RunLengthFilesThatCannotBeShownAreRefusedQuickly) {
  const Indexed image = MakeIndexed(16, 16, 16);
  const std::string runs = EncodeRle(image, 8);
  const auto render = [](const std::string& bytes) {
    Picture pic;
    return test::RenderFile(*MakeBmpProvider(), test::WriteScratchFile("refused.bmp", bytes), {64, 64}, pic);
  };
  // Top-down run-length files do not exist; RLE8 needs 8 bits a pixel and RLE4 four.
  EXPECT_EQ(render(BmpFile(InfoHeader(40, 16, -16, 8, 1, 16), image.palette, runs)), Verdict::kBroken);
  EXPECT_EQ(render(BmpFile(InfoHeader(40, 16, 16, 4, 1, 16), image.palette, runs)), Verdict::kBroken);
  EXPECT_EQ(render(BmpFile(InfoHeader(40, 16, 16, 8, 2, 16), image.palette, runs)), Verdict::kBroken);
  // Runs that set no pixel, and a size past what we decode whole, however few bytes follow.
  EXPECT_EQ(render(BmpFile(InfoHeader(40, 16, 16, 8, 1, 16), image.palette, std::string(64, '\0'))), Verdict::kBroken);
  EXPECT_EQ(render(BmpFile(InfoHeader(40, 60000, 60000, 8, 1, 16), image.palette, runs)), Verdict::kBroken);
  // Deltas and runs that point far outside the picture are clipped, not written.
  std::string wild;
  for (int i = 0; i < 300; ++i) wild += std::string{'\0', '\2', '\xff', '\xff', '\xff', '\1'};
  EXPECT_EQ(render(BmpFile(InfoHeader(40, 16, 16, 8, 1, 16), image.palette, std::string{'\4', '\1'} + wild)),
            Verdict::kOk);
}

}  // namespace
}  // namespace gp
