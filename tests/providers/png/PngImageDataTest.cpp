// The image data of a PNG as writers and damage leave it: zlib streams made every way deflate
// allows (stored, fixed and dynamic codes, small windows, tiny chunks, data past the image),
// plain and interlaced, small (decoded on one thread) and large (libspng on a thread of its own
// beside the box filter), each compared with ImageMagick's decode; and damaged streams, which
// keep exactly the rows before the damage or fail.
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "providers/png/PngFamily.h"
#include "tests/support/CaseNames.h"
#include "tests/support/CornerFixtures.h"

namespace gp {
namespace {

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return Be32(static_cast<std::uint32_t>(data.size())) + body + Be32(crc);
}

// An 8-bit RGBA PNG of the given image data, cut into IDAT chunks of chunkBytes (0: one chunk).
std::string PngOf(int width, int height, bool interlaced, const std::string& stream, std::size_t chunkBytes = 0) {
  const std::string ihdr = Be32(static_cast<std::uint32_t>(width)) + Be32(static_cast<std::uint32_t>(height)) +
                           std::string("\x08\x06\x00\x00", 4) + std::string(1, interlaced ? '\x01' : '\x00');
  std::string file = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr);
  const std::size_t step = chunkBytes == 0 ? std::max<std::size_t>(stream.size(), 1) : chunkBytes;
  for (std::size_t at = 0; at < stream.size() || at == 0; at += step) file += Chunk("IDAT", stream.substr(at, step));
  return file + Chunk("IEND", "");
}

// A photograph's kind of content: smooth gradients with grain on top (so that deflate finds
// both matches and literals), and soft transparency.
std::array<std::uint8_t, 4> PixelOf(int x, int y) {
  std::uint32_t grain = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
  grain = (grain ^ (grain >> 15)) % 24;
  return {static_cast<std::uint8_t>((x * 255 / 700 + grain) % 256), static_cast<std::uint8_t>((y * 3 + grain) % 256),
          static_cast<std::uint8_t>(((x + y) / 4) % 256), static_cast<std::uint8_t>(128 + (x * 7 + y) % 128)};
}

// The rows as the stream holds them, each after its filter byte (none): in order, or in the
// seven passes of Adam7.
std::string FilteredRows(int width, int height, bool interlaced) {
  struct Pass {
    int x0, dx, y0, dy;
  };
  constexpr std::array<Pass, 7> kAdam7 = {
      {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}}};
  const std::vector<Pass> passes =
      interlaced ? std::vector<Pass>(kAdam7.begin(), kAdam7.end()) : std::vector<Pass>{{0, 1, 0, 1}};
  std::string raw;
  for (const Pass& pass : passes) {
    if (pass.x0 >= width) continue;
    for (int y = pass.y0; y < height; y += pass.dy) {
      raw.push_back('\0');
      for (int x = pass.x0; x < width; x += pass.dx)
        for (const std::uint8_t v : PixelOf(x, y)) raw.push_back(static_cast<char>(v));
    }
  }
  return raw;
}

struct Deflate {
  int level = Z_DEFAULT_COMPRESSION;
  int windowBits = 15;
  int strategy = Z_DEFAULT_STRATEGY;
};

std::string Zlib(const std::string& raw, const Deflate& how) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, how.level, Z_DEFLATED, how.windowBits, 8, how.strategy), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(raw.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct StreamCase {
  const char* name;
  int width, height;
  bool interlaced;
  Deflate deflate;
  std::size_t chunkBytes;    // IDAT chunk size, 0 for one chunk
  std::size_t zerosPastEnd;  // zero bytes the stream holds beyond the image's rows
  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

// 97 x 61 is decoded on one thread; 640 x 480 (1.2 MB of rows) with libspng on a thread of its own.
const StreamCase kStreams[] = {
    {"Default", 97, 61, false, {}, 0, 0},
    {"DefaultLarge", 640, 480, false, {}, 0, 0},
    {"InterlacedLarge", 640, 480, true, {}, 8192, 0},
    {"InterlacedSmall", 97, 61, true, {}, 0, 0},
    {"StoredLarge", 640, 480, false, {0, 15, Z_DEFAULT_STRATEGY}, 65536, 0},
    {"FixedCodesLarge", 640, 480, true, {6, 15, Z_FIXED}, 0, 0},
    {"BestCompression", 97, 61, false, {9, 15, Z_DEFAULT_STRATEGY}, 0, 0},
    {"RunLengthLarge", 640, 480, false, {6, 15, Z_RLE}, 0, 0},
    {"Window512BytesLarge", 640, 480, false, {9, 9, Z_DEFAULT_STRATEGY}, 0, 0},
    {"OneByteChunks", 97, 61, true, {}, 1, 0},
    {"DataPastTheImageLarge", 640, 480, false, {}, 0, 16u << 20},
};

class PngImageData : public testing::TestWithParam<StreamCase> {};

INSTANTIATE_TEST_SUITE_P(Streams, PngImageData, testing::ValuesIn(kStreams), test::CaseName());

TEST_P(PngImageData, MatchesImageMagicksDecodeShrunkByAreaAveraging) {
  const StreamCase& c = GetParam();
  const std::string raw = FilteredRows(c.width, c.height, c.interlaced);
  // The reference is ImageMagick's decode of the same pixels in a plain, ordinary file.
  const auto referencePath = test::WriteScratchFile(
      "reference.png", PngOf(c.width, c.height, false, Zlib(FilteredRows(c.width, c.height, false), {})));
  const test::FullImage reference = test::ImageMagickDecode(referencePath);
  ASSERT_EQ(reference.width, c.width);

  const std::string stream = Zlib(raw + std::string(c.zerosPastEnd, '\0'), c.deflate);
  const auto path = test::WriteScratchFile(std::string(c.name) + ".png",
                                           PngOf(c.width, c.height, c.interlaced, stream, c.chunkBytes));
  for (const Box box : {Box{256, 256}, Box{c.width, c.height}}) {
    Picture pic;
    ASSERT_EQ(test::RenderFile(*MakePngProvider(), path, box, pic), Verdict::kOk);
    const FittedSize fit = FitInBox(c.width, c.height, box, false);
    ASSERT_EQ(pic.width, fit.width);
    ASSERT_EQ(pic.height, fit.height);
    // Our box filter and the reference's agree to rounding; rows lost, shifted or out of order
    // show far above this.
    EXPECT_LT(test::MeanDifferenceOnWhite(pic, reference), 0.6) << box.width << "x" << box.height;
  }
}

// ---- Damaged image data ----

// Stored deflate blocks, one per row, so that a cut or damage falls in a known row.
std::string StoredRows(int width, int rows, bool last) {
  std::string out;
  const std::string raw = FilteredRows(width, rows, false);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4 + 1;
  for (int y = 0; y < rows; ++y) {
    const auto n = static_cast<std::uint16_t>(rowBytes);
    out.push_back(last && y == rows - 1 ? '\x01' : '\x00');
    out += {static_cast<char>(n & 0xff), static_cast<char>(n >> 8), static_cast<char>(~n & 0xff),
            static_cast<char>((~n >> 8) & 0xff)};
    out += raw.substr(static_cast<std::size_t>(y) * rowBytes, rowBytes);
  }
  return out;
}

std::string Adler32(const std::string& raw) {
  return Be32(static_cast<std::uint32_t>(
      adler32(1, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()))));
}

const std::string kZlibHeader("\x78\x01", 2);

struct DamageCase {
  const char* name;
  // The file for an image of width x height.
  std::string (*file)(int width, int height);
  // Rows kept (opaque) from the top, the rest clear; -1: the file fails. libspng reads each row
  // with the next row's filter byte, so damage right after a row loses that row too.
  int (*rowsKept)(int height);
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

const DamageCase kDamage[] = {
    {"AdlerWrong",  // the last row fails, as with zlib's inflate, which checks it with the last bytes
     [](int w, int h) {
       return PngOf(w, h, false,
                    kZlibHeader + StoredRows(w, h, true) + Be32(~0u ^ 0x1234u) /* not the rows' Adler-32 */);
     },
     [](int h) { return h - 1; }},
    {"StreamEndsBeforeTheImage",
     [](int w, int h) {
       const std::string rows = StoredRows(w, h / 2, true);
       return PngOf(w, h, false, kZlibHeader + rows + Adler32(FilteredRows(w, h / 2, false)));
     },
     [](int h) { return h / 2 - 1; }},
    {"FileEndsBetweenChunks",  // ten rows to a chunk, the file cut after the second
     [](int w, int h) {
       const std::size_t chunk = static_cast<std::size_t>(w) * 4 + 1 + 5;
       const std::string stream = kZlibHeader + StoredRows(w, h, true) + Adler32(FilteredRows(w, h, false));
       return PngOf(w, h, false, stream, 10 * chunk + 2).substr(0, 8 + 25 + 2 * (12 + 10 * chunk + 2));
     },
     [](int) { return 19; }},
    {"InvalidBlockTypeAfterRows",
     [](int w, int h) {
       return PngOf(w, h, false, kZlibHeader + StoredRows(w, h / 4, false) + "\x07" + std::string(64, '\0'));
     },
     [](int h) { return h / 4 - 1; }},
    {"HeaderCheckWrong",
     [](int w, int h) { return PngOf(w, h, false, std::string("\x78\x02", 2) + StoredRows(w, h, true)); },
     [](int) { return -1; }},
    {"DistanceBeforeTheStream",  // fixed codes: length 3 at distance 1, with nothing inflated yet
     [](int w, int h) { return PngOf(w, h, false, kZlibHeader + std::string("\x03\x02\x00\x00", 4) + Be32(1)); },
     [](int) { return -1; }},
    {"WindowLargerThanDeflateAllows",
     [](int w, int h) { return PngOf(w, h, false, std::string("\x88\x1c", 2) + StoredRows(w, h, true)); },
     [](int) { return -1; }},
    {"PresetDictionary",
     [](int w, int h) { return PngOf(w, h, false, std::string("\x78\x20", 2) + Be32(1) + StoredRows(w, h, true)); },
     [](int) { return -1; }},
    {"NoImageData", [](int w, int h) { return PngOf(w, h, false, ""); }, [](int) { return -1; }},
};

struct ImageSize {
  const char* name;
  int width, height;
  friend void PrintTo(const ImageSize& c, std::ostream* os) { *os << c.name; }
};
// 64 x 48 is decoded on one thread; 600 x 440 (1.06 MB of rows) with libspng on a thread of its own.
const ImageSize kDamagedSizes[] = {{"Small", 64, 48}, {"Large", 600, 440}};

class PngDamagedImageData : public testing::TestWithParam<std::tuple<DamageCase, ImageSize>> {};

INSTANTIATE_TEST_SUITE_P(Streams, PngDamagedImageData,
                         testing::Combine(testing::ValuesIn(kDamage), testing::ValuesIn(kDamagedSizes)),
                         test::PairName());

TEST_P(PngDamagedImageData, KeepsExactlyTheRowsBeforeTheDamage) {
  const auto& [damage, size] = GetParam();
  const int kept = damage.rowsKept(size.height);
  Picture pic;
  const Verdict verdict =
      test::RenderFile(*MakePngProvider(), test::WriteScratchFile("damaged.png", damage.file(size.width, size.height)),
                       {size.width, size.height}, pic);
  if (kept < 0) {
    EXPECT_EQ(verdict, Verdict::kBroken);
    return;
  }
  ASSERT_EQ(verdict, Verdict::kOk);
  ASSERT_EQ(pic.height, size.height);
  for (int y = 0; y < size.height; ++y)
    EXPECT_EQ(test::PixelAt(pic, 3, y).a, y < kept ? PixelOf(3, y)[3] : 0) << "row " << y;
}

TEST(PngDamagedImageData, AChunkWithAWrongCrcEndsTheImageWithinThatChunk) {
  // Ten rows to a chunk; the second chunk's CRC is wrong. Its rows may be decoded before its
  // end is read (the CRC comes last), but nothing after it.
  constexpr int kWidth = 64, kHeight = 48, kRowsPerChunk = 10;
  const std::string stream =
      kZlibHeader + StoredRows(kWidth, kHeight, true) + Adler32(FilteredRows(kWidth, kHeight, false));
  const std::size_t firstChunk = 2 + kRowsPerChunk * (kWidth * 4 + 1 + 5);
  std::string png = PngOf(kWidth, kHeight, false, stream, firstChunk);
  // Signature, IHDR (25), the first IDAT (12 + its data): the second IDAT's CRC ends after its data.
  const std::size_t secondCrc = 8 + 25 + 12 + firstChunk + 8 + firstChunk;
  png[secondCrc] = static_cast<char>(png[secondCrc] ^ 0x40);
  Picture pic;
  ASSERT_EQ(test::RenderFile(*MakePngProvider(), test::WriteScratchFile("crc.png", png), {kWidth, kHeight}, pic),
            Verdict::kOk);
  EXPECT_EQ(test::PixelAt(pic, 3, kRowsPerChunk - 1).a, PixelOf(3, kRowsPerChunk - 1)[3]);
  for (int y = 2 * kRowsPerChunk; y < kHeight; ++y) EXPECT_EQ(test::PixelAt(pic, 3, y).a, 0) << "row " << y;
}

}  // namespace
}  // namespace gp
