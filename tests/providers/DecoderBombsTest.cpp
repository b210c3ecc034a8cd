// Small files that declare enormous pictures, or ask a decoder to repeat its work: each gets a
// verdict without the decoder allocating what the header asks for, and the like-shaped honest
// file still gives the right picture. Memory is measured in the benchmarks, not here.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "providers/core/Registry.h"
#include "tests/support/TestData.h"

namespace gp {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

void PutLe32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Bits in the order VP8L reads them: least significant first.
class BitWriter {
 public:
  void Put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i, ++used_) {
      if (used_ % 8 == 0) bytes_ += '\0';
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (used_ % 8)));
    }
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int used_ = 0;
};

// A lossless WebP of one colour, opaque black, of any size in about 34 bytes: five prefix codes
// of one symbol each, so that no pixel takes a bit.
std::string SolidLosslessWebp(std::uint32_t width, std::uint32_t height) {
  BitWriter bits;
  bits.Put(0x2F, 8);
  bits.Put(width - 1, 14);
  bits.Put(height - 1, 14);
  bits.Put(0, 1);                                     // no alpha
  bits.Put(0, 3);                                     // version
  bits.Put(0, 1);                                     // no transform
  bits.Put(0, 1);                                     // no colour cache
  bits.Put(0, 1);                                     // one prefix code group
  const std::uint32_t symbols[] = {0, 0, 0, 255, 0};  // green, red, blue, alpha, distance
  for (const std::uint32_t symbol : symbols) {
    bits.Put(1, 1);  // simple code
    bits.Put(0, 1);  // one symbol
    const bool wide = symbol > 1;
    bits.Put(wide ? 1 : 0, 1);
    bits.Put(symbol, wide ? 8 : 1);
  }
  std::string chunk = bits.Bytes();
  const auto size = static_cast<std::uint32_t>(chunk.size());
  if (chunk.size() % 2 != 0) chunk += '\0';
  std::string file = "RIFF";
  PutLe32(file, static_cast<std::uint32_t>(4 + 8 + chunk.size()));
  file += "WEBPVP8L";
  PutLe32(file, size);
  return file + chunk;
}

fs::path Write(const std::string& name, const std::string& bytes) {
  const fs::path path = ScratchDir() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

bool Thumbnail(const fs::path& path, Picture& picture) { return RenderThumbnail(path.string(), {256, 256}, picture); }

TEST(DecoderBombs, LosslessWebpIsDecodedWithinTheWholeDecodeBound) {
  Picture picture;
  const std::string bomb = SolidLosslessWebp(16000, 16000);
  EXPECT_LE(bomb.size(), 40u);
  EXPECT_FALSE(Thumbnail(Write("bomb.webp", bomb), picture));
  ASSERT_TRUE(Thumbnail(Write("solid.webp", SolidLosslessWebp(1000, 500)), picture));
  EXPECT_EQ(picture.width, 256);
  EXPECT_EQ(picture.height, 128);
  const std::uint8_t* centre = picture.Row(64) + 4 * 128;
  EXPECT_EQ(centre[0] + centre[1] + centre[2], 0);
  EXPECT_EQ(centre[3], 255);
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// A grey page stored as one Deflate strip: black above the middle, white below.
fs::path OneStripTiff(const std::string& name, std::uint32_t width, std::uint32_t height, int bitsPerSample) {
  const fs::path path = ScratchDir() / name;
  const std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "w"));
  EXPECT_TRUE(tif);
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, bitsPerSample);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, height);
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * bitsPerSample + 7) / 8;
  std::vector<std::uint8_t> strip(rowBytes * height, 0);
  std::fill(strip.begin() + static_cast<std::ptrdiff_t>(rowBytes * (height / 2)), strip.end(), 0xFF);
  EXPECT_GT(TIFFWriteEncodedStrip(tif.get(), 0, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
  return path;
}

// A page of 520 x 520 tiles of 16 x 16 grey pixels, each its own PackBits run of zeros: more
// tiles than any page we accept has, each costing a decoder set-up.
std::string TooManyTilesTiff() {
  constexpr std::uint32_t kTile = 16, kAcross = 520, kTiles = kAcross * kAcross, kSide = kTile * kAcross;
  const std::string run("\x81\0\x81\0", 4);  // twice 128 zeros
  std::string file("II*\0", 4);
  PutLe32(file, 8);
  const std::uint32_t entries = 9, ifdSize = 2 + 12 * entries + 4;
  const std::uint32_t offsets = 8 + ifdSize, counts = offsets + 4 * kTiles, pixels = counts + 4 * kTiles;
  file += static_cast<char>(entries);
  file += '\0';
  const auto entry = [&file](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    file += static_cast<char>(tag & 0xFF);
    file += static_cast<char>(tag >> 8);
    file += static_cast<char>(type);
    file += '\0';
    PutLe32(file, count);
    PutLe32(file, value);
  };
  entry(256, 4, 1, kSide);         // width
  entry(257, 4, 1, kSide);         // length
  entry(258, 3, 1, 8);             // bits per sample
  entry(259, 3, 1, 32773);         // PackBits
  entry(262, 3, 1, 1);             // black is zero
  entry(322, 3, 1, kTile);         // tile width
  entry(323, 3, 1, kTile);         // tile length
  entry(324, 4, kTiles, offsets);  // tile offsets
  entry(325, 4, kTiles, counts);   // tile byte counts
  PutLe32(file, 0);
  for (std::uint32_t i = 0; i < kTiles; ++i) PutLe32(file, pixels + i * static_cast<std::uint32_t>(run.size()));
  for (std::uint32_t i = 0; i < kTiles; ++i) PutLe32(file, static_cast<std::uint32_t>(run.size()));
  for (std::uint32_t i = 0; i < kTiles; ++i) file += run;
  return file;
}

TEST(DecoderBombs, TiffStripsAndTilesAreDecodedOnceAndTooManyAreRefused) {
  Picture picture;
  // A strip longer than any band of 64 MB of RGBA: read whole, once.
  ASSERT_TRUE(Thumbnail(OneStripTiff("tall-strip.tif", 4096, 6000, 8), picture));
  EXPECT_EQ(picture.Row(10)[1], 0);
  EXPECT_EQ(picture.Row(picture.height - 10)[1], 255);
  // A bilevel page of a gigabyte of RGBA in one strip of 32 MB, and too many tiny tiles.
  EXPECT_FALSE(Thumbnail(OneStripTiff("huge-strip.tif", 16000, 16000, 1), picture));
  EXPECT_FALSE(Thumbnail(Write("many-tiles.tif", TooManyTilesTiff()), picture));
}

// An FFV1 video in AVI whose headers are then made to say 16000 x 16000.
TEST(DecoderBombs, VideoFramesOverThePixelBoundAreRefusedBeforeDecoding) {
  const fs::path honest = ScratchDir() / "ffv1.avi";
  ASSERT_EQ(test::Run("ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=256x256:d=0.2 -c:v ffv1 '" +
                      honest.string() + "'"),
            0);
  std::ifstream in(honest, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture picture;
  ASSERT_TRUE(Thumbnail(honest, picture));
  EXPECT_EQ(picture.width, 256);

  std::string size256, size16000;
  PutLe32(size256, 256);
  PutLe32(size256, 256);
  PutLe32(size16000, 16000);
  PutLe32(size16000, 16000);
  const std::size_t movie = bytes.find("movi");
  int patched = 0;
  for (std::size_t at = bytes.find(size256); at < movie; at = bytes.find(size256, at + 8), ++patched) {
    bytes.replace(at, 8, size16000);
  }
  ASSERT_GE(patched, 2);  // the main header and the stream format
  EXPECT_FALSE(Thumbnail(Write("ffv1-16000.avi", bytes), picture));
}

// Found by fuzzing: grids and overlays whose descriptor asks for hundreds of millions of pixels
// while their spatial extent says 64 x 64; libheif allocated gigabytes for them.
TEST(DecoderBombs, HeifGridsAndOverlaysAreSizedByTheirDescriptor) {
  for (const char* name :
       {"grid-output-far-beyond-its-extent.heic", "overlay-output-far-beyond-its-extent.heic",
        "grid-in-a-long-file-far-beyond-its-extent.heic", "grid-descriptor-read-past-the-end-of-its-idat-box.heic"}) {
    Picture picture;
    EXPECT_FALSE(Thumbnail(fs::path(GP_FUZZ_REGRESSIONS_DIR) / "heif" / name, picture)) << name;
  }
}

// Found by fuzzing: 12 KB files claiming an uncompressed 6400 x 6401 page of 16-bit RGBA, whose
// strip offsets libtiff drops as damaged; each cost a full-size pass of zeros (seconds under the
// sanitizers) before the page was refused for holding too little.
TEST(DecoderBombs, UncompressedTiffPagesFarLargerThanTheirFileAreRefused) {
  for (const char* name :
       {"uncompressed-page-far-larger-than-its-file.tif", "uncompressed-page-with-its-strip-offsets-dropped.tif"}) {
    Picture picture;
    EXPECT_FALSE(Thumbnail(fs::path(GP_FUZZ_REGRESSIONS_DIR) / "tiff" / name, picture)) << name;
  }
}

}  // namespace
}  // namespace gp
