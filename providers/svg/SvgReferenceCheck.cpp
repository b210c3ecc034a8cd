#include "providers/svg/SvgReferenceCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/UniqueFd.h"
#include "providers/core/Limits.h"
#include "providers/svg/SvgReferences.h"

namespace gp {
namespace {

// JPEG puts its frame header after EXIF and ICC segments, which may be long.
constexpr std::size_t kHeaderBytes = 1u << 20;
// data: URLs and files beside the document may hold style sheets or SVG documents with
// references of their own; deeper chains than this are refused.
constexpr int kMaxNesting = 3;
// Text files larger than this are read as what they are by librsvg (XInclude text), not as
// documents with references.
constexpr std::uint64_t kMaxNestedBytes = 16u << 20;

std::uint32_t Be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t Be32(const std::uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
std::uint32_t Le16(const std::uint8_t* p) { return std::uint32_t{p[1]} << 8 | p[0]; }
std::uint32_t Le32(const std::uint8_t* p) { return Le16(p + 2) << 16 | Le16(p); }

std::optional<RasterSize> JpegSize(std::span<const std::uint8_t> b) {
  std::size_t at = 2;
  while (at + 9 < b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) return RasterSize{Be16(&b[at + 7]), Be16(&b[at + 5])};
    at += 2 + Be16(&b[at + 2]);
  }
  return std::nullopt;
}

std::optional<RasterSize> WebpSize(std::span<const std::uint8_t> b) {
  if (b.size() < 25) return std::nullopt;
  const std::uint8_t* chunk = &b[12];
  if (std::memcmp(chunk, "VP8L", 4) == 0) {
    const std::uint32_t bits = Le32(&b[21]);
    return RasterSize{1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF)};
  }
  if (b.size() < 31) return std::nullopt;
  if (std::memcmp(chunk, "VP8X", 4) == 0) {
    return RasterSize{1 + (Le32(&b[24]) & 0xFFFFFF), 1 + (Le32(&b[27]) & 0xFFFFFF)};
  }
  if (std::memcmp(chunk, "VP8 ", 4) == 0) return RasterSize{Le16(&b[26]) & 0x3FFF, Le16(&b[28]) & 0x3FFF};
  return std::nullopt;
}

std::optional<RasterSize> TiffSize(std::span<const std::uint8_t> b) {
  const bool little = b[0] == 'I';
  const auto u16 = [&](std::size_t at) { return little ? Le16(&b[at]) : Be16(&b[at]); };
  const auto u32 = [&](std::size_t at) { return little ? Le32(&b[at]) : Be32(&b[at]); };
  const std::size_t ifd = u32(4);
  if (ifd + 2 > b.size()) return std::nullopt;
  RasterSize size;
  const std::size_t entries = u16(ifd);
  for (std::size_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= b.size(); ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    const std::uint32_t tag = u16(entry), type = u16(entry + 2);
    const std::uint64_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
    if (tag == 256) size.width = value;
    if (tag == 257) size.height = value;
  }
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

class Checker {
 public:
  Checker() = default;
  // At most files regular files opened and bytes of documents read, for a caller outside the
  // worker's limits.
  Checker(std::size_t files, std::uint64_t bytes) : filesLeft_(files), bytesLeft_(bytes) {}

  bool Document(std::string_view document, const std::filesystem::path& folder, int depth) {
    if (NamesOnlyFragments(document)) return true;
    const auto urls = DocumentUrls(document);
    if (!urls) return false;
    for (const std::string& url : *urls) {
      if (!Url(url, folder, depth)) return false;
    }
    return true;
  }

  // The document itself counts as checked: its references to itself need no second look.
  void Visited(const std::filesystem::path& file) { visited_.insert(Canonical(file)); }

  // Every regular file looked at so far, as librsvg would open it.
  std::vector<std::filesystem::path> Opened() && { return std::move(opened_); }

 private:
  static std::string Canonical(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(file, error);
    return (error ? file : canonical).string();
  }

  bool Url(const std::string& url, const std::filesystem::path& folder, int depth) {
    if (const auto payload = DataUrlPayload(url)) {
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(payload->data()), payload->size());
      if (const auto size = RasterHeaderSize(bytes)) return Image(*size);
      return depth < kMaxNesting && Document(*payload, folder, depth + 1);
    }
    const auto path = FileOfUrl(url, folder);
    if (!path) return true;
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) return true;  // nothing there to open
    if (!S_ISREG(info.st_mode)) return false;
    if (!visited_.insert(Canonical(*path)).second) return true;
    if (filesLeft_ == 0) return false;
    --filesLeft_;
    // O_NONBLOCK: should the file have been swapped for a pipe since, the open does not wait.
    const UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return true;  // librsvg cannot open it either
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    opened_.push_back(path->lexically_normal());
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderBytes, size)));
    const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (const auto raster = RasterHeaderSize(head)) return Image(*raster);
    // An SVG document or style sheet beside this one is loaded with references of its own.
    if (size > kMaxNestedBytes) return true;
    if (depth >= kMaxNesting || size > bytesLeft_) return false;
    bytesLeft_ -= size;
    std::string text(static_cast<std::size_t>(size), '\0');
    const ssize_t read = ::pread(fd.get(), text.data(), text.size(), 0);
    text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return Document(text, path->parent_path(), depth + 1);
  }

  // librsvg keeps every image it loads decoded whole, so they share one budget.
  bool Image(RasterSize size) {
    if (!WithinRasterLimits(size.width, size.height)) return false;
    pixels_ += size.width * size.height;
    return pixels_ <= kMaxWholeDecodePixels;
  }

  std::unordered_set<std::string> visited_;
  std::vector<std::filesystem::path> opened_;
  std::uint64_t pixels_ = 0;
  std::size_t filesLeft_ = SIZE_MAX;
  std::uint64_t bytesLeft_ = UINT64_MAX;
};

}  // namespace

std::optional<RasterSize> RasterHeaderSize(std::span<const std::uint8_t> b) {
  if (b.size() >= 24 && std::memcmp(b.data(), "\x89PNG\r\n\x1A\n", 8) == 0)
    return RasterSize{Be32(&b[16]), Be32(&b[20])};
  if (b.size() >= 10 && std::memcmp(b.data(), "GIF8", 4) == 0) return RasterSize{Le16(&b[6]), Le16(&b[8])};
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return JpegSize(b);
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(&b[8], "WEBP", 4) == 0) return WebpSize(b);
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    // Bottom-up rows have a positive height, top-down a negative one.
    const std::int64_t width = static_cast<std::int32_t>(Le32(&b[18]));
    const std::int64_t height = static_cast<std::int32_t>(Le32(&b[22]));
    return RasterSize{static_cast<std::uint64_t>(std::max<std::int64_t>(width, 0)),
                      static_cast<std::uint64_t>(height < 0 ? -height : height)};
  }
  if (b.size() >= 8 && (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0)) {
    return TiffSize(b);
  }
  return std::nullopt;
}

bool ReferencesAreSafe(std::string_view document, const std::filesystem::path& documentPath) {
  Checker checker;
  checker.Visited(documentPath);
  return checker.Document(document, documentPath.parent_path(), 0);
}

std::vector<std::filesystem::path> ReferencedFiles(std::string_view document, const std::filesystem::path& documentPath,
                                                   std::size_t maxFiles, std::uint64_t maxDocumentBytes) {
  Checker checker(maxFiles, maxDocumentBytes);
  checker.Visited(documentPath);
  checker.Document(document, documentPath.parent_path(), 0);
  return std::move(checker).Opened();
}

}  // namespace gp
