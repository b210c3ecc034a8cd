#include "tools/thumb/ContainerPng.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/imagepack/ImgBitmap.h"
#include "platform/posix/UniqueFd.h"
#include "pngwriter/PngWriter.h"

namespace gp::thumb {
namespace {

// Interleaves the container's planes into the rows PNG stores.
std::vector<std::uint8_t> PackRows(const TImgBitmap& image, bool alpha) {
  const int channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(image.Width()) * image.Height() * channels);
  const TImgBitmap* plane = alpha ? &image.AlphaChannel() : nullptr;
  std::size_t i = 0;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB& p = image.Pixels(x, y);
      rows[i++] = p.r;
      rows[i++] = p.g;
      rows[i++] = p.b;
      if (alpha) rows[i++] = plane->Pixels_img8(x, y);
    }
  }
  return rows;
}

// mkstemp makes the file private; the output gets the mode any new file of the user would get.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool WriteContainerPng(const TImgBitmap& image, const std::string& path) {
  if (image.Width() <= 0 || image.Height() <= 0 || image.PixelFormat() != img24RGB) return false;
  const bool alpha = image.HasAlphaChannel();
  const std::vector<std::uint8_t> rows = PackRows(image, alpha);
  std::string temporary = path + ".XXXXXX";
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd) return false;
  const bool written = ::fchmod(fd.get(), NewFileMode()) == 0 &&
                       WritePng(fd.get(), image.Width(), image.Height(), alpha, rows.data(),
                                static_cast<std::size_t>(image.Width()) * (alpha ? 4 : 3)) &&
                       ::close(fd.Release()) == 0;
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace gp::thumb
