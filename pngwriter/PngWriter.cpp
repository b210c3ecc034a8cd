#include "pngwriter/PngWriter.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cerrno>
#include <vector>

#include "platform/posix/UniqueFd.h"

namespace gp {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kColourRgb = 2;
constexpr std::uint8_t kColourRgba = 6;
constexpr std::uint64_t kMaxFilteredBytes = 0x7FFF0000;
// Far below a chunk's 31-bit length; a thumbnail's keys are a URI and a few numbers.
constexpr std::size_t kMaxTextBytes = 1u << 20;

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Length, type, data and the CRC of type and data.
void AppendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  PutBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  PutBigEndian(out, crc32_gzip_refl(0, out.data() + typeAt, 4 + size));
}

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

}  // namespace

// Thumbnails are small and written once, so speed wins over the last percent of size: every row
// gets the SUB filter and ISA-L's level 1 compresses them in one piece, 1.6 to 2.5 times faster
// than libdeflate's fastest level and 2.5 to 6 times faster than zlib's, at 5 to 30 % above
// libpng's default size (bench/PngEncodeBench.cpp, bench/results/png-encode.md).
std::vector<std::uint8_t> EncodePng(int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows,
                                    std::size_t stride, const PngEncoding& encoding, const PngTexts& texts) {
  if (width <= 0 || height <= 0 || rgbaOrRgbRows == nullptr || encoding.level < ISAL_DEF_MIN_LEVEL ||
      encoding.level > ISAL_DEF_MAX_LEVEL)
    return {};
  const std::size_t pixelBytes = withAlpha ? 4 : 3;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
  // The compressor counts in 32 bits and a chunk's length has 31; images that large are not
  // thumbnails.
  if (stride < rowBytes || static_cast<std::uint64_t>(height) * (rowBytes + 1) > kMaxFilteredBytes) return {};
  try {
    // Every byte of it is written below: not zeroed first.
    const std::size_t filteredBytes = static_cast<std::size_t>(height) * (rowBytes + 1);
    const auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(filteredBytes);
    std::vector<std::uint8_t> scratch(encoding.filter == FilterChoice::kAdaptive ? rowBytes + 1 : 0);
    const std::uint8_t* previous = nullptr;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = rgbaOrRgbRows + static_cast<std::size_t>(y) * stride;
      FilterRow(encoding.filter, row, previous, rowBytes, pixelBytes,
                filtered.get() + static_cast<std::size_t>(y) * (rowBytes + 1), scratch.data());
      previous = row;
    }
    std::vector<std::uint8_t> png(kSignature.begin(), kSignature.end());
    std::vector<std::uint8_t> header;
    PutBigEndian(header, static_cast<std::uint32_t>(width));
    PutBigEndian(header, static_cast<std::uint32_t>(height));
    // 8 bits a sample, the colour type, deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, withAlpha ? kColourRgba : kColourRgb, 0, 0, 0});
    AppendChunk(png, "IHDR", header.data(), header.size());
    for (const auto& [keyword, text] : texts) {
      if (!TextFits(keyword, text)) return {};
      std::vector<std::uint8_t> chunk(keyword.begin(), keyword.end());
      chunk.push_back(0);
      chunk.insert(chunk.end(), text.begin(), text.end());
      AppendChunk(png, "tEXt", chunk.data(), chunk.size());
    }
    // The IDAT chunk is compressed in place, after its length and type.
    const std::size_t lengthAt = png.size();
    PutBigEndian(png, 0);
    png.insert(png.end(), {'I', 'D', 'A', 'T'});
    const std::size_t dataAt = png.size();
    // Stored blocks bound the output: 5 bytes of header for every 64 KiB, and the zlib frame.
    png.resize(dataAt + filteredBytes + (filteredBytes / 65535 + 1) * 5 + 64);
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
    stream.next_out = png.data() + dataAt;
    stream.avail_out = static_cast<std::uint32_t>(png.size() - dataAt);
    if (isal_deflate_stateless(&stream) != COMP_OK) return {};
    const std::size_t compressed = stream.total_out;
    if (compressed == 0 || compressed > 0x7FFFFFFF) return {};
    png.resize(dataAt + compressed);
    for (int i = 0; i < 4; ++i) png[lengthAt + i] = static_cast<std::uint8_t>(compressed >> (24 - 8 * i));
    PutBigEndian(png, crc32_gzip_refl(0, png.data() + dataAt - 4, compressed + 4));
    AppendChunk(png, "IEND", nullptr, 0);
    return png;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool WritePng(int fd, int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows,
              std::size_t stride, const PngTexts& texts) {
  if (fd < 0) return false;
  const std::vector<std::uint8_t> png = EncodePng(width, height, withAlpha, rgbaOrRgbRows, stride, {}, texts);
  return !png.empty() && WriteAll(fd, png.data(), png.size());
}

bool WritePng(const std::string& path, int width, int height, bool withAlpha,
              const std::uint8_t* rgbaOrRgbRows, std::size_t stride) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd || !WritePng(fd.get(), width, height, withAlpha, rgbaOrRgbRows, stride)) return false;
  return ::close(fd.Release()) == 0;
}

}  // namespace gp
