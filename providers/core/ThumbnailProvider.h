// The contract between the shell's thumbnail machinery and the decoders behind it.
// Providers know nothing of the shell, COM or sections: a file and a box go in, a picture
// that fits the box (or a verdict) comes out. The shell turns the picture into a section.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace gp {

// Requested box in pixels, as the shell was asked (each side at least 1 by the time it gets here).
struct Box {
  int width = 0;
  int height = 0;
};

// A decoded thumbnail: straight (not premultiplied) alpha, 4 bytes a pixel in the order
// blue, green, red, alpha, rows top first, 4 * width bytes a row, no padding.
// Opaque sources carry alpha 255 everywhere.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  // What the thumbnail was fitted from: the picture's size as displayed (after orientation and
  // pixel aspect) and whether it is a drawing that fits both ways. The shell's cache records
  // them so that one entry can answer other boxes; 0 when the provider cannot tell.
  int sourceWidth = 0;
  int sourceHeight = 0;
  bool scalable = false;

  void SetSource(double shownWidth, double shownHeight, bool isScalable = false) {
    sourceWidth = static_cast<int>(shownWidth + 0.5);
    sourceHeight = static_cast<int>(shownHeight + 0.5);
    scalable = isScalable;
  }

  bool Empty() const { return width <= 0 || height <= 0; }
  std::uint8_t* Row(int y) { return bgra.data() + static_cast<std::size_t>(y) * width * 4; }
  const std::uint8_t* Row(int y) const { return bgra.data() + static_cast<std::size_t>(y) * width * 4; }
};

// The size a picture of sourceWidth x sourceHeight gets inside the box: aspect ratio kept,
// sides rounded to nearest, at least 1 pixel a side. Raster pictures are never enlarged
// (allowEnlarge false); vector pictures have no pixel size to protect and fill the box.
struct FittedSize {
  int width = 0;
  int height = 0;
};
FittedSize FitInBox(double sourceWidth, double sourceHeight, Box box, bool allowEnlarge);

// The file handed to a provider: already opened, known to be a regular file, with its first
// bytes read for sniffing (kHeadBytes, or up to kMaxHeadBytes where a recogniser needed more to
// decide). Providers may use the descriptor (pread, fdopen of a dup) or the path.
// An image embedded in another file (a camera raw's JPEG preview) comes as bytes in memory
// instead: Fd() is then -1 and Memory() holds the whole file; only the families that read
// Memory() take such a file (see RenderEmbeddedImage in Registry.h).
class SourceFile {
 public:
  SourceFile(std::string path, int fd, std::uint64_t size, std::vector<std::uint8_t> head)
      : path_(std::move(path)), fd_(fd), size_(size), head_(std::move(head)) {}
  // bytes must outlive the SourceFile.
  SourceFile(std::string path, std::span<const std::uint8_t> bytes)
      : path_(std::move(path)),
        fd_(-1),
        size_(bytes.size()),
        head_(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kHeadBytes))),
        memory_(bytes) {}
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }  // owned by the caller; do not close
  std::uint64_t Size() const { return size_; }
  std::span<const std::uint8_t> Head() const { return head_; }
  std::span<const std::uint8_t> Memory() const { return memory_; }  // empty unless in memory
  bool InMemory() const { return fd_ < 0; }

  static constexpr std::size_t kHeadBytes = 4096;
  // Text formats may open with white space, comments or a DOCTYPE longer than kHeadBytes.
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

 private:
  std::string path_;
  int fd_;
  std::uint64_t size_;
  std::vector<std::uint8_t> head_;
  std::span<const std::uint8_t> memory_;
};

// What a provider says of a file. "Not mine" lets the next provider in the registry try;
// "broken" ends the request. A refusal may carry a short reason (a library's message, the limit
// that was hit) for GLIMMERPANE_TRACE; reasons play no part in comparing verdicts.
class Verdict {
 public:
  enum class Kind { kOk, kNotMine, kBroken };
  using enum Kind;

  Verdict(Kind kind) : kind_(kind) {}  // implicit, so that `return Verdict::kBroken;` reads plainly
  static Verdict Broken(std::string reason) { return Verdict(kBroken, std::move(reason)); }
  static Verdict NotMine(std::string reason) { return Verdict(kNotMine, std::move(reason)); }

  Kind kind() const { return kind_; }
  const std::string& Reason() const { return reason_; }

  friend bool operator==(const Verdict& verdict, Kind kind) { return verdict.kind_ == kind; }
  friend bool operator==(const Verdict& a, const Verdict& b) { return a.kind_ == b.kind_; }

 private:
  Verdict(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

  Kind kind_;
  std::string reason_;
};

class ThumbnailProvider {
 public:
  virtual ~ThumbnailProvider() = default;
  virtual const char* Name() const = 0;
  // A cheap look at the magic bytes; the file name plays no part.
  virtual bool Recognizes(std::span<const std::uint8_t> head) const = 0;
  // True when the head ends before Recognizes can tell (a text prolog that runs on): the
  // registry then reads a longer head, at most SourceFile::kMaxHeadBytes, and asks again.
  virtual bool NeedsLongerHead(std::span<const std::uint8_t> /*head*/) const { return false; }
  // Decodes the file and fills out with a picture that fits the box by FitInBox. May throw
  // (bad_alloc above all): the registry's one guard turns that into a broken verdict.
  virtual Verdict Render(const SourceFile& file, Box box, Picture& out) const = 0;
};

}  // namespace gp
