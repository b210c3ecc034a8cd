/*
 * Reads, checks and writes the PNG files that make up the cache. ReadEntryHeader loads the whole
 * file, verifies the chunk structure and lets libspng parse only the size and text keys; DecodePng
 * passes the same kind of descriptor to the registry's PNG provider for the pixels. Both read with
 * pread from explicit offsets, so they can be called one after the other on one descriptor without
 * rewinding it. WriteEntryPng goes the other way, from a BGRA picture and a key list to a file.
 */
#include "service/cache/EntryPng.h"

#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/UniqueFd.h"
#include "pngwriter/PngWriter.h"
#include "providers/core/Registry.h"

namespace gp::thumbcache {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// A key or value longer than this is not a thumbnail key (URIs included).
constexpr std::size_t kMaxTextChunkBytes = 64 * 1024;
constexpr std::size_t kMaxChunkCacheBytes = 1024 * 1024;

// Refuses what is not a regular file, an empty file and one above kMaxEntryBytes before allocating
// anything. A file that shrinks while it is read makes pread return 0, which is a failure too, so
// bytes is complete whenever the result is true.
bool ReadWhole(int fd, std::vector<std::uint8_t>& bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<std::uint64_t>(info.st_size) > kMaxEntryBytes)
    return false;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t BigEndian(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// Every chunk whole and with its checksum, ending in IEND: a truncated or damaged entry is
// refused outright, where the PNG provider would show the rows before the damage.
bool ChunksAreWhole(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
  // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. An IHDR at 8 with
  // 13 data bytes therefore ends at 33, where the next chunk starts.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = BigEndian(&bytes[at]);
    // The loop condition guarantees at least 12 bytes from here, so the subtraction cannot wrap;
    // comparing this way also avoids overflow in at + length.
    if (length > bytes.size() - at - 12) return false;
    const std::uint8_t* type = &bytes[at + 4];
    // A PNG checksum covers the type and the data but not the length field.
    const auto crc = static_cast<std::uint32_t>(::crc32(0, type, 4 + length));
    if (crc != BigEndian(type + 4 + length)) return false;
    at += 12 + length;
    // IEND has to be the very end of the file: bytes after it make the entry invalid.
    if (std::memcmp(type, "IEND", 4) == 0) return at == bytes.size();
  }
  return false;
}

}  // namespace

std::optional<EntryHeader> ReadEntryHeader(int fd) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(fd, bytes) || !ChunksAreWhole(bytes)) return std::nullopt;
  Context ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  // The limits have to be in place before the first get call, which is what makes libspng parse
  // chunks.
  spng_set_chunk_limits(ctx.get(), kMaxTextChunkBytes, kMaxChunkCacheBytes);
  // The context reads from bytes without copying it; bytes is declared earlier and so outlives
  // ctx.
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  EntryHeader header;
  // PNG sizes are unsigned 32-bit; the clamp keeps the conversion to int in range and still leaves
  // a value far above the largest flavour side.
  header.width = static_cast<int>(std::min<std::uint32_t>(ihdr.width, 1u << 30));
  header.height = static_cast<int>(std::min<std::uint32_t>(ihdr.height, 1u << 30));
  std::uint32_t count = 0;
  // The first call only asks for the count, the second fills the array. A PNG without text makes
  // the call fail, which is no error here: the header is returned with no keys.
  if (spng_get_text(ctx.get(), nullptr, &count) == 0 && count > 0) {
    std::vector<spng_text> texts(count);
    if (spng_get_text(ctx.get(), texts.data(), &count) == 0) {
      for (std::uint32_t i = 0; i < count; ++i) {
        const spng_text& t = texts[i];
        if (t.text == nullptr) continue;
        // The strings are copied because libspng owns the text and releases it with the context.
        // For a repeated keyword emplace keeps the first value.
        header.keys.emplace(std::string(t.keyword, ::strnlen(t.keyword, sizeof t.keyword)),
                            std::string(t.text, t.length));
      }
    }
  }
  return header;
}

bool DecodePng(int fd, const std::string& path, Box box, Picture& out) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  std::vector<std::uint8_t> head(SourceFile::kHeadBytes);
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  if (got <= 0) return false;
  head.resize(static_cast<std::size_t>(got));
  const SourceFile file(path, fd, static_cast<std::uint64_t>(info.st_size), std::move(head));
  static const ThumbnailProvider* const png = FindProvider("PNG");
  Picture picture;
  if (!png->Recognizes(file.Head()) || png->Render(file, box, picture) != Verdict::kOk || picture.Empty()) return false;
  // out is assigned only after a successful render, so a failure leaves the caller's picture as it
  // was.
  out = std::move(picture);
  return true;
}

bool WriteEntryPng(int fd, const Picture& picture, const EntryKeys& keys) {
  // The exact size match is what keeps the loop below, four bytes at a time, inside both buffers.
  if (fd < 0 || picture.Empty() || picture.bgra.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
    return false;
  // Blue and red trade places, green and alpha stay: the bytes 10, 20, 30, 255 become 30, 20, 10,
  // 255.
  std::vector<std::uint8_t> rgba(picture.bgra.size());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = picture.bgra[i + 2];
    rgba[i + 1] = picture.bgra[i + 1];
    rgba[i + 2] = picture.bgra[i];
    rgba[i + 3] = picture.bgra[i + 3];
  }
  // The output PNG's writer: its keys as tEXt, as every desktop's thumbnail readers expect.
  return WritePng(fd, picture.width, picture.height, true, rgba.data(), static_cast<std::size_t>(picture.width) * 4,
                  keys);
}

}  // namespace gp::thumbcache
