#include "tools/thumb/ContainerPng.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/imagepack/ImgBitmap.h"
#include "pngwriter/PngWriter.h"

namespace gp::thumb {
namespace {

// The container's planes interleaved into the rows PNG stores, a row at a time as the writer
// asks for it (two kept in turn: the filters read the row above). A row of the colour plane is
// contiguous, so it is read through a pointer rather than pixel by pixel.
class PackedRows {
 public:
  PackedRows(const TImgBitmap& image, bool alpha)
      : image_(image),
        plane_(alpha ? &image.AlphaChannel() : nullptr),
        rowBytes_(static_cast<std::size_t>(image.Width()) * (alpha ? 4 : 3)),
        rows_(rowBytes_ * 2) {}

  const std::uint8_t* Row(int y) {
    std::uint8_t* out = rows_.data() + rowBytes_ * static_cast<std::size_t>(y & 1);
    const TRGB* row = &image_.Pixels(0, y);
    const int width = image_.Width();
    if (plane_ != nullptr) {
      for (int x = 0; x < width; ++x, out += 4) {
        out[0] = row[x].r;
        out[1] = row[x].g;
        out[2] = row[x].b;
        out[3] = plane_->Pixels_img8(x, y);
      }
    } else {
      for (int x = 0; x < width; ++x, out += 3) {
        out[0] = row[x].r;
        out[1] = row[x].g;
        out[2] = row[x].b;
      }
    }
    return rows_.data() + rowBytes_ * static_cast<std::size_t>(y & 1);
  }

 private:
  const TImgBitmap& image_;
  const TImgBitmap* plane_;
  std::size_t rowBytes_;
  std::vector<std::uint8_t> rows_;
};

// An alpha plane that is opaque everywhere says nothing: such a picture is written as RGB, as it
// shows the same and is a quarter less to compress.
bool OpaqueEverywhere(const TImgBitmap& alpha) {
  for (int y = 0; y < alpha.Height(); ++y) {
    for (int x = 0; x < alpha.Width(); ++x) {
      if (alpha.Pixels_img8(x, y) != 255) return false;
    }
  }
  return true;
}

// mkstemp makes the file private; the output gets the mode any new file of the user would get.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool Writable(const TImgBitmap& image) {
  return image.Width() > 0 && image.Height() > 0 && image.PixelFormat() == img24RGB;
}

bool WantsAlpha(const TImgBitmap& image) { return image.HasAlphaChannel() && !OpaqueEverywhere(image.AlphaChannel()); }

}  // namespace

std::vector<std::uint8_t> EncodeContainerPng(const TImgBitmap& image) {
  if (!Writable(image)) return {};
  const bool alpha = WantsAlpha(image);
  PackedRows packed(image, alpha);
  const std::size_t rowBytes = static_cast<std::size_t>(image.Width()) * (alpha ? 4 : 3);
  std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(image.Height()));
  for (int y = 0; y < image.Height(); ++y)
    std::memcpy(rows.data() + rowBytes * static_cast<std::size_t>(y), packed.Row(y), rowBytes);
  return EncodePng(image.Width(), image.Height(), alpha, rows.data(), rowBytes);
}

bool WriteContainerPng(const TImgBitmap& image, const std::string& path) {
  if (!Writable(image)) {
    errno = EINVAL;
    return false;
  }
  const bool alpha = WantsAlpha(image);
  PackedRows packed(image, alpha);
  const PngRows rows = [&packed](int y) { return packed.Row(y); };
  // An output that exists is written into: a pipe, a terminal or a device (/dev/stdout), where
  // renaming a new file over it would turn /dev/null into a PNG for everyone; and a file another
  // program made and holds open, as a thumbnailer's %o is (tumbler reads the file it created,
  // not the name). Such a file is cut to what was written, after the writing.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!out || !WritePng(out.get(), image.Width(), image.Height(), alpha, rows)) return false;
    if (S_ISREG(existing.st_mode)) {
      const off_t end = ::lseek(out.get(), 0, SEEK_CUR);
      if (end < 0 || ::ftruncate(out.get(), end) != 0) return false;
    }
    return ::close(out.Release()) == 0;
  }
  // A new file is written aside and renamed into place, so no reader sees half of it.
  std::string temporary = path + ".XXXXXX";
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd) return false;
  const bool written = ::fchmod(fd.get(), NewFileMode()) == 0 &&
                       WritePng(fd.get(), image.Width(), image.Height(), alpha, rows) && ::close(fd.Release()) == 0;
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  const int reason = errno;
  ::unlink(temporary.c_str());
  errno = reason;
  return false;
}

}  // namespace gp::thumb
