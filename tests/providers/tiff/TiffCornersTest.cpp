// TIFF layouts beyond libtiff's RGBA interface: 12-bit and other odd depths, 16-bit CMYK,
// CMYK with JPEG compression, CIELab, float samples, planar and tiled variants, small
// uncompressed tiles. Each file is
// written by ImageMagick and compared with ImageMagick's own decode shrunk by area averaging.
#include <gtest/gtest.h>

#include <string>

#include "providers/tiff/TiffFamily.h"
#include "tests/support/CornerFixtures.h"

namespace gp {
namespace {

struct TiffCase {
  const char* name;
  std::string options;  // ImageMagick's, between the source picture and the TIFF it writes
  bool withAlpha = false;
  friend void PrintTo(const TiffCase& c, std::ostream* os) { *os << c.name; }
};

// A swirl of colour with, where asked, a transparent bottom-right corner.
std::filesystem::path Source(bool withAlpha) {
  const auto png = test::ScratchDir() / (withAlpha ? "tiff-source-alpha.png" : "tiff-source.png");
  if (!std::filesystem::exists(png)) {
    const std::string alpha = withAlpha ? " -alpha set -region 120x80+180+120 -alpha transparent +region" : "";
    EXPECT_EQ(test::Run("convert -size 300x200 gradient:yellow-navy -swirl 150" + alpha + " '" + png.string() + "'"),
              0);
  }
  return png;
}

class TiffCorners : public testing::TestWithParam<TiffCase> {};

TEST_P(TiffCorners, MatchesImageMagicksDecodeShrunkByAreaAveraging) {
  const TiffCase& c = GetParam();
  const auto tiff = test::ScratchDir() / (std::string(c.name) + ".tif");
  ASSERT_EQ(test::Run("convert '" + Source(c.withAlpha).string() + "' " + c.options + " '" + tiff.string() + "'"), 0);
  const test::FullImage reference = test::ImageMagickDecodeToSrgb(tiff);
  ASSERT_EQ(reference.width, 300);
  test::ExpectCloseAtFittedSize(*MakeTiffProvider(), tiff, {256, 256}, reference, 6.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TiffCorners,
    testing::Values(TiffCase{"Rgb12Bit", "-depth 12"}, TiffCase{"Rgb12BitWithAlpha", "-depth 12", true},
                    TiffCase{"Grey10Bit", "-colorspace gray -depth 10"},
                    TiffCase{"Rgb12BitPlanarTiled", "-depth 12 -interlace plane -define tiff:tile-geometry=64x64"},
                    TiffCase{"Cmyk16Bit", "-colorspace CMYK -depth 16"},
                    TiffCase{"Cmyk16BitPlanar", "-colorspace CMYK -depth 16 -interlace plane"},
                    TiffCase{"CmykJpeg", "-colorspace CMYK -depth 8 -compress JPEG"},
                    TiffCase{"CieLab8Bit", "-colorspace Lab -depth 8"},
                    TiffCase{"CieLab16Bit", "-colorspace Lab -depth 16"},
                    TiffCase{"CieLab8BitTiled", "-colorspace Lab -depth 8 -define tiff:tile-geometry=32x32"},
                    TiffCase{"RgbFloat32", "-depth 32 -define quantum:format=floating-point"},
                    TiffCase{"RgbHalfFloat", "-depth 16 -define quantum:format=floating-point"},
                    // Tiles whose size is no multiple of 1 KiB, uncompressed (libtiff's RGBA
                    // interface refuses their first tile).
                    TiffCase{"Rgb8BitSmallTiles", "-depth 8 -compress none -define tiff:tile-geometry=16x16"},
                    TiffCase{"Rgb16BitSmallTiles", "-depth 16 -compress none -define tiff:tile-geometry=16x16"},
                    TiffCase{"Rgba8BitSmallTiles", "-depth 8 -compress none -define tiff:tile-geometry=16x16", true}),
    test::CaseName());

TEST(TiffCorners, ADamagedStripKeepsTheRowsBeforeIt) {
  const auto tiff = test::ScratchDir() / "damaged-12bit.tif";
  ASSERT_EQ(test::Run("convert '" + Source(false).string() +
                      "' -depth 12 -compress zip -define tiff:rows-per-strip=10 '" + tiff.string() + "'"),
            0);
  std::string bytes = test::ReadFileBytes(tiff);
  // ImageMagick writes the strips first and the directory last: garble the strips' middle.
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), 64, '\xff');
  Picture pic;
  ASSERT_EQ(test::RenderFile(*MakeTiffProvider(), test::WriteScratchFile("damaged-12bit.tif", bytes), {256, 256}, pic),
            Verdict::kOk);
  EXPECT_EQ(test::PixelAt(pic, 128, 5).a, 255);
  EXPECT_EQ(test::PixelAt(pic, 128, pic.height - 5).a, 0);
}

// Sets a SHORT tag of the first directory of a little-endian TIFF, in place.
void PatchShortTag(std::string& bytes, std::uint16_t tag, std::uint16_t value) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1])
                                                                                 << 8);
  };
  const auto u32 = [&](std::size_t at) { return std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16; };
  const std::size_t ifd = u32(4);
  for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != tag) continue;
    bytes[entry + 8] = static_cast<char>(value & 0xff);
    bytes[entry + 9] = static_cast<char>(value >> 8);
    return;
  }
  ADD_FAILURE() << "no tag " << tag;
}

TEST(TiffCorners, LayoutsNobodyShowsAreRefused) {
  const auto tiff = test::ScratchDir() / "grey-to-patch.tif";
  ASSERT_EQ(test::Run("convert '" + Source(false).string() +
                      "' -colorspace gray -depth 8 -compress none -endian LSB '" + tiff.string() + "'"),
            0);
  const std::string grey = test::ReadFileBytes(tiff);
  // 24-bit samples, and a colour model (CFA) that neither libtiff's RGBA interface nor we convert.
  for (const auto& [tag, value] : {std::pair<std::uint16_t, std::uint16_t>{258, 24}, {262, 32803}}) {
    SCOPED_TRACE(tag);
    std::string bytes = grey;
    PatchShortTag(bytes, tag, value);
    Picture pic;
    EXPECT_EQ(test::RenderFile(*MakeTiffProvider(), test::WriteScratchFile("patched.tif", bytes), {64, 64}, pic),
              Verdict::kBroken);
  }
}

}  // namespace
}  // namespace gp
