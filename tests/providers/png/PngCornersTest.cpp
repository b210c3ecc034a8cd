// PNG files with chunks in an order libspng refuses and other readers take: a colour key
// (tRNS) before a suggested palette (PLTE). Each is compared with ImageMagick's decode.
#include <gtest/gtest.h>

#include <string>

#include "providers/png/PngFamily.h"
#include "tests/support/CornerFixtures.h"

namespace gp {
namespace {

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

// Stored (uncompressed) deflate blocks in a zlib stream, so no compressor is needed.
std::string StoredZlib(const std::string& raw) {
  std::string out = "\x78\x01";
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    out.push_back(at + n >= raw.size() ? 1 : 0);
    out += {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(~n), static_cast<char>(~n >> 8)};
    out += raw.substr(at, n);
    if (raw.empty()) break;
  }
  std::uint32_t a = 1, b = 0;
  for (const char c : raw) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return out + Be32(b << 16 | a);
}

struct PngCase {
  const char* name;
  int colourType;                             // 2 RGB, 3 palette
  std::vector<std::string> chunksBeforeData;  // between IHDR and IDAT, in file order
  friend void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }
};

constexpr int kWidth = 120, kHeight = 80;

std::string Header(int colourType) {
  return Chunk("IHDR", Be32(kWidth) + Be32(kHeight) + std::string{8, static_cast<char>(colourType), 0, 0, 0});
}

// Red on the left and in an inset, blue elsewhere: as RGB samples or as indices 0 and 1.
std::string Png(const PngCase& c) {
  std::string raw;
  for (int y = 0; y < kHeight; ++y) {
    raw.push_back(0);
    for (int x = 0; x < kWidth; ++x) {
      const bool left = x < kWidth / 2 || (y > kHeight / 2 && x < 3 * kWidth / 4);
      if (c.colourType == 3)
        raw.push_back(left ? 0 : 1);
      else
        raw += left ? std::string("\xff\0\0", 3) : std::string("\0\0\xff", 3);
    }
  }
  std::string file = "\x89PNG\r\n\x1a\n" + Header(c.colourType);
  for (const std::string& chunk : c.chunksBeforeData) file += chunk;
  return file + Chunk("IDAT", StoredZlib(raw)) + Chunk("IEND", "");
}

const std::string kPalette = Chunk("PLTE", std::string("\xff\0\0\0\0\xff", 6));
const std::string kRedKey = Chunk("tRNS", std::string("\0\xff\0\0\0\0", 6));
const std::string kFirstEntryClear = Chunk("tRNS", std::string("\0", 1));
const std::string kGamma = Chunk("gAMA", Be32(45455));

class PngCorners : public testing::TestWithParam<PngCase> {};

TEST_P(PngCorners, MatchesImageMagicksDecodeShrunkByAreaAveraging) {
  const PngCase& c = GetParam();
  const auto path = test::WriteScratchFile(std::string(c.name) + ".png", Png(c));
  const test::FullImage reference = test::ImageMagickDecode(path);
  ASSERT_EQ(reference.width, kWidth);
  Picture pic;
  ASSERT_EQ(test::RenderFile(*MakePngProvider(), path, {256, 256}, pic), Verdict::kOk);
  EXPECT_LT(test::MeanDifferenceOnWhite(pic, reference), 6.0);
  // The key's red shows as clear where ImageMagick honours it, and opaque where it ignores it.
  EXPECT_NEAR(test::PixelAt(pic, 5, 5).a, reference.At(5, 5)[3] * 255, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PngCorners,
    testing::Values(PngCase{"RgbKeyBeforeSuggestedPalette", 2, {kRedKey, kPalette}},
                    PngCase{"RgbKeyBeforeSuggestedPaletteWithChunksBetween", 2, {kRedKey, kGamma, kPalette}},
                    PngCase{"RgbKeyAfterSuggestedPalette", 2, {kPalette, kRedKey}},
                    // A palette's key needs the palette first; readers ignore one that comes before.
                    PngCase{"PaletteKeyBeforePaletteIsIgnored", 3, {kFirstEntryClear, kPalette}},
                    PngCase{"PaletteKeyAfterPalette", 3, {kPalette, kFirstEntryClear}}),
    test::CaseName());

}  // namespace
}  // namespace gp
