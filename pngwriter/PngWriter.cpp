#include "pngwriter/PngWriter.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/UniqueFd.h"

namespace gp {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kColourRgb = 2;
constexpr std::uint8_t kColourRgba = 6;
constexpr std::uint64_t kMaxFilteredBytes = 0x7FFF0000;
// Far below a chunk's 31-bit length; a thumbnail's keys are a URI and a few numbers.
constexpr std::size_t kMaxTextBytes = 1u << 20;

// The working memory ISA-L asks for at each level (level 0 needs none of its own). At level 1
// the small buffer is the fastest for thumbnails, and its shorter blocks, each with its own
// codes, make them smaller too (bench/PngEncodeBench.cpp).
std::size_t LevelBufferBytes(int level) {
  switch (level) {
    case 1: return ISAL_DEF_LVL1_SMALL;
    case 2: return ISAL_DEF_LVL2_DEFAULT;
    case 3: return ISAL_DEF_LVL3_DEFAULT;
    default: return ISAL_DEF_LVL0_DEFAULT;
  }
}

// A keyword is 1 to 79 bytes; the NUL that ends it may appear nowhere else in the chunk.
bool TextFits(const std::string& keyword, const std::string& text) {
  return !keyword.empty() && keyword.size() < 80 && keyword.find('\0') == std::string::npos &&
         text.find('\0') == std::string::npos && text.size() < kMaxTextBytes;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t wrote = ::write(fd, bytes, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    length -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// The whole file in one buffer that is written as it is filled: no byte of it is zeroed first.
struct Encoded {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};

void Put(std::uint8_t*& out, const void* bytes, std::size_t count) {
  std::memcpy(out, bytes, count);
  out += count;
}

void PutBigEndian(std::uint8_t*& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) *out++ = static_cast<std::uint8_t>(value >> shift);
}

// Length, type, data and the CRC of type and data.
void PutChunk(std::uint8_t*& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  PutBigEndian(out, static_cast<std::uint32_t>(size));
  std::uint8_t* const typeAt = out;
  Put(out, type, 4);
  if (size > 0) Put(out, data, size);
  PutBigEndian(out, crc32_gzip_refl(0, typeAt, 4 + size));
}

// Thumbnails are small and written once, so speed wins over the last percent of size: every row
// gets the SUB filter and ISA-L's level 1 compresses them in one piece, 1.6 to 2.5 times faster
// than libdeflate's fastest level and 2.5 to 6 times faster than zlib's, at 5 to 30 % above
// libpng's default size (bench/PngEncodeBench.cpp, bench/results/png-encode.md).
Encoded Encode(int width, int height, bool withAlpha, const PngRows& rowAt, const PngEncoding& encoding,
               const PngTexts& texts) {
  if (width <= 0 || height <= 0 || !rowAt || encoding.level < ISAL_DEF_MIN_LEVEL || encoding.level > ISAL_DEF_MAX_LEVEL)
    return {};
  const std::size_t pixelBytes = withAlpha ? 4 : 3;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
  // The compressor counts in 32 bits and a chunk's length has 31; images that large are not
  // thumbnails.
  if (static_cast<std::uint64_t>(height) * (rowBytes + 1) > kMaxFilteredBytes) return {};
  std::size_t textBytes = 0;
  for (const auto& [keyword, text] : texts) {
    if (!TextFits(keyword, text)) return {};
    textBytes += 12 + keyword.size() + 1 + text.size();
  }
  try {
    // Every byte of it is written below: not zeroed first.
    const std::size_t filteredBytes = static_cast<std::size_t>(height) * (rowBytes + 1);
    const auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(filteredBytes);
    std::vector<std::uint8_t> scratch(encoding.filter == FilterChoice::kAdaptive ? rowBytes + 1 : 0);
    const std::uint8_t* previous = nullptr;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = rowAt(y);
      if (row == nullptr) return {};
      FilterRow(encoding.filter, row, previous, rowBytes, pixelBytes,
                filtered.get() + static_cast<std::size_t>(y) * (rowBytes + 1), scratch.data());
      previous = row;
    }
    // Stored blocks bound the compressed data: 5 bytes of header for every 64 KiB, and the zlib
    // frame; only the pages written are ever touched.
    const std::size_t bound = filteredBytes + (filteredBytes / 65535 + 1) * 5 + 64;
    Encoded png;
    png.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kSignature.size() + 25 + textBytes + 8 + bound + 4 + 12);
    std::uint8_t* out = png.bytes.get();
    Put(out, kSignature.data(), kSignature.size());
    std::uint8_t header[13];
    std::uint8_t* at = header;
    PutBigEndian(at, static_cast<std::uint32_t>(width));
    PutBigEndian(at, static_cast<std::uint32_t>(height));
    // 8 bits a sample, the colour type, deflate, adaptive filtering, no interlace.
    const std::uint8_t rest[] = {8, withAlpha ? kColourRgba : kColourRgb, 0, 0, 0};
    Put(at, rest, sizeof rest);
    PutChunk(out, "IHDR", header, sizeof header);
    for (const auto& [keyword, text] : texts) {
      std::vector<std::uint8_t> chunk(keyword.begin(), keyword.end());
      chunk.push_back(0);
      chunk.insert(chunk.end(), text.begin(), text.end());
      PutChunk(out, "tEXt", chunk.data(), chunk.size());
    }
    // The IDAT chunk is compressed in place, after its length and type.
    std::uint8_t* const lengthAt = out;
    out += 4;
    Put(out, "IDAT", 4);
    std::uint8_t* const dataAt = out;
    // Working memory the compressor sets up itself.
    const std::size_t levelBytes = LevelBufferBytes(encoding.level);
    const auto levelBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(levelBytes, 1));
    isal_zstream stream{};
    isal_deflate_stateless_init(&stream);
    stream.level = static_cast<std::uint32_t>(encoding.level);
    stream.level_buf = levelBytes > 0 ? levelBuffer.get() : nullptr;
    stream.level_buf_size = static_cast<std::uint32_t>(levelBytes);
    stream.gzip_flag = IGZIP_ZLIB;
    stream.end_of_stream = 1;
    stream.next_in = filtered.get();
    stream.avail_in = static_cast<std::uint32_t>(filteredBytes);
    stream.next_out = dataAt;
    stream.avail_out = static_cast<std::uint32_t>(bound);
    if (isal_deflate_stateless(&stream) != COMP_OK) return {};
    const std::size_t compressed = stream.total_out;
    if (compressed == 0 || compressed > 0x7FFFFFFF) return {};
    std::uint8_t* length = lengthAt;
    PutBigEndian(length, static_cast<std::uint32_t>(compressed));
    out = dataAt + compressed;
    PutBigEndian(out, crc32_gzip_refl(0, dataAt - 4, compressed + 4));
    PutChunk(out, "IEND", nullptr, 0);
    png.size = static_cast<std::size_t>(out - png.bytes.get());
    return png;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

PngRows ContiguousRows(const std::uint8_t* rows, std::size_t stride) {
  if (rows == nullptr) return {};
  return [rows, stride](int y) { return rows + static_cast<std::size_t>(y) * stride; };
}

}  // namespace

std::vector<std::uint8_t> EncodePng(int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows,
                                    std::size_t stride, const PngEncoding& encoding, const PngTexts& texts) {
  if (stride < static_cast<std::size_t>(std::max(width, 0)) * (withAlpha ? 4 : 3)) return {};
  const Encoded png = Encode(width, height, withAlpha, ContiguousRows(rgbaOrRgbRows, stride), encoding, texts);
  return png.size > 0 ? std::vector<std::uint8_t>(png.bytes.get(), png.bytes.get() + png.size)
                      : std::vector<std::uint8_t>();
}

bool WritePng(int fd, int width, int height, bool withAlpha, const PngRows& rows, const PngTexts& texts) {
  if (fd < 0) return false;
  const Encoded png = Encode(width, height, withAlpha, rows, {}, texts);
  return png.size > 0 && WriteAll(fd, png.bytes.get(), png.size);
}

bool WritePng(int fd, int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows, std::size_t stride,
              const PngTexts& texts) {
  if (stride < static_cast<std::size_t>(std::max(width, 0)) * (withAlpha ? 4 : 3)) return false;
  return WritePng(fd, width, height, withAlpha, ContiguousRows(rgbaOrRgbRows, stride), texts);
}

bool WritePng(const std::string& path, int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows,
              std::size_t stride) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd || !WritePng(fd.get(), width, height, withAlpha, rgbaOrRgbRows, stride)) return false;
  return ::close(fd.Release()) == 0;
}

}  // namespace gp
