#include "providers/png/PngChunkOrder.h"

#include <algorithm>
#include <cstring>

namespace gp {
namespace {

// Chunks before the image data are few and small; past these bounds the file is left as it is.
constexpr std::size_t kMaxPrefixBytes = 16u * 1024 * 1024;
constexpr std::size_t kMaxPrefixChunks = 4096;

struct ChunkAt {
  std::uint64_t offset;
  std::uint64_t length;  // with its length, type and CRC fields
  char type[4];
};

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool ReadAt(FdReader& reader, std::uint64_t offset, std::uint8_t* dest, std::size_t length) {
  return reader.Seek(offset) && reader.Read(dest, length) == length;
}

// The chunks up to the first IDAT, or nothing when the file needs no reordering.
std::vector<ChunkAt> ChunksToReorder(FdReader& reader, std::uint64_t size, std::uint64_t& dataOffset) {
  std::uint8_t ihdr[8 + 8 + 13];
  if (size < sizeof ihdr || !ReadAt(reader, 0, ihdr, sizeof ihdr) || std::memcmp(ihdr + 12, "IHDR", 4) != 0) return {};
  const std::uint8_t colourType = ihdr[8 + 8 + 9];
  // Palette images read their key against the palette: there a tRNS before PLTE is ignored,
  // as other readers do.
  if (colourType != 0 && colourType != 2) return {};
  std::vector<ChunkAt> chunks;
  std::uint64_t at = 8, total = 8;
  int trns = -1, plte = -1;
  while (at + 12 <= size && chunks.size() < kMaxPrefixChunks) {
    std::uint8_t header[8];
    if (!ReadAt(reader, at, header, sizeof header)) return {};
    ChunkAt chunk{at, std::uint64_t{Be32(header)} + 12, {}};
    std::memcpy(chunk.type, header + 4, 4);
    if (std::memcmp(chunk.type, "IDAT", 4) == 0) break;
    total += chunk.length;
    if (chunk.offset + chunk.length > size || total > kMaxPrefixBytes) return {};
    if (std::memcmp(chunk.type, "tRNS", 4) == 0 && trns < 0) trns = static_cast<int>(chunks.size());
    if (std::memcmp(chunk.type, "PLTE", 4) == 0 && plte < 0) plte = static_cast<int>(chunks.size());
    chunks.push_back(chunk);
    at += chunk.length;
  }
  if (trns < 0 || plte < trns) return {};
  // The key goes just after the palette.
  const ChunkAt key = chunks[static_cast<std::size_t>(trns)];
  chunks.erase(chunks.begin() + trns);
  chunks.insert(chunks.begin() + plte, key);
  dataOffset = at;
  return chunks;
}

}  // namespace

PngChunkStream::PngChunkStream(int fd, std::uint64_t size) : rest_(fd) {
  std::uint64_t dataOffset = 0;
  const std::vector<ChunkAt> chunks = ChunksToReorder(rest_, size, dataOffset);
  if (chunks.empty()) {
    rest_.Seek(0);
    return;
  }
  std::vector<std::uint8_t> prefix(8);
  bool ok = ReadAt(rest_, 0, prefix.data(), 8);
  for (const ChunkAt& chunk : chunks) {
    const std::size_t from = prefix.size();
    prefix.resize(from + chunk.length);
    ok = ok && ReadAt(rest_, chunk.offset, prefix.data() + from, chunk.length);
  }
  rest_.Seek(ok ? dataOffset : 0);
  if (ok) prefix_ = std::move(prefix);
}

std::size_t PngChunkStream::Read(void* dest, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(dest);
  const std::size_t fromPrefix = std::min(length, prefix_.size() - served_);
  if (fromPrefix > 0) {
    std::memcpy(out, prefix_.data() + served_, fromPrefix);
    served_ += fromPrefix;
  }
  return fromPrefix + (length > fromPrefix ? rest_.Read(out + fromPrefix, length - fromPrefix) : 0);
}

}  // namespace gp
