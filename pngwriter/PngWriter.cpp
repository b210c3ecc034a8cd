#include "pngwriter/PngWriter.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/posix/UniqueFd.h"

namespace gp {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint8_t kColourRgb = 2;
constexpr std::uint8_t kColourRgba = 6;

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Length, type, data and the CRC of type and data.
void AppendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  PutBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  PutBigEndian(out, libdeflate_crc32(0, out.data() + typeAt, 4 + size));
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
// gets the SUB filter and libdeflate's fastest level compresses them in one piece, 2 to 3 times
// faster than zlib's fastest with files as small (bench/PngEncodeBench.cpp).
bool WritePng(int fd, int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows,
              std::size_t stride) {
  if (fd < 0 || width <= 0 || height <= 0 || rgbaOrRgbRows == nullptr) return false;
  const std::size_t pixelBytes = withAlpha ? 4 : 3;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
  if (stride < rowBytes) return false;
  try {
    std::vector<std::uint8_t> filtered(static_cast<std::size_t>(height) * (rowBytes + 1));
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = rgbaOrRgbRows + static_cast<std::size_t>(y) * stride;
      std::uint8_t* out = filtered.data() + static_cast<std::size_t>(y) * (rowBytes + 1);
      out[0] = kFilterSub;
      for (std::size_t i = 0; i < pixelBytes; ++i) out[1 + i] = row[i];
      for (std::size_t i = pixelBytes; i < rowBytes; ++i) {
        out[1 + i] = static_cast<std::uint8_t>(row[i] - row[i - pixelBytes]);
      }
    }
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(1));
    if (!compressor) return false;

    std::vector<std::uint8_t> png(kSignature.begin(), kSignature.end());
    std::vector<std::uint8_t> header;
    PutBigEndian(header, static_cast<std::uint32_t>(width));
    PutBigEndian(header, static_cast<std::uint32_t>(height));
    // 8 bits a sample, the colour type, deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, withAlpha ? kColourRgba : kColourRgb, 0, 0, 0});
    AppendChunk(png, "IHDR", header.data(), header.size());
    // The IDAT chunk is compressed in place, after its length and type.
    const std::size_t lengthAt = png.size();
    PutBigEndian(png, 0);
    png.insert(png.end(), {'I', 'D', 'A', 'T'});
    const std::size_t dataAt = png.size();
    png.resize(dataAt + libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
    const std::size_t compressed = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                                            png.data() + dataAt, png.size() - dataAt);
    // A chunk's length has 31 bits; images that large are not thumbnails.
    if (compressed == 0 || compressed > 0x7FFFFFFF) return false;
    png.resize(dataAt + compressed);
    for (int i = 0; i < 4; ++i) png[lengthAt + i] = static_cast<std::uint8_t>(compressed >> (24 - 8 * i));
    PutBigEndian(png, libdeflate_crc32(0, png.data() + dataAt - 4, compressed + 4));
    AppendChunk(png, "IEND", nullptr, 0);
    return WriteAll(fd, png.data(), png.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool WritePng(const std::string& path, int width, int height, bool withAlpha,
              const std::uint8_t* rgbaOrRgbRows, std::size_t stride) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd || !WritePng(fd.get(), width, height, withAlpha, rgbaOrRgbRows, stride)) return false;
  return ::close(fd.Release()) == 0;
}

}  // namespace gp
