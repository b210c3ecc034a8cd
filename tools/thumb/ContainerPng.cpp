#include "tools/thumb/ContainerPng.h"

#include <spng.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/imagepack/ImgBitmap.h"

namespace gp::thumb {
namespace {

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Interleaves the container's planes into the rows PNG stores.
std::vector<unsigned char> PackRows(const TImgBitmap& image, bool alpha) {
  const int channels = alpha ? 4 : 3;
  std::vector<unsigned char> rows(static_cast<std::size_t>(image.Width()) * image.Height() * channels);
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

bool Encode(const TImgBitmap& image, FILE* file) {
  const bool alpha = image.HasAlphaChannel();
  const std::vector<unsigned char> rows = PackRows(image, alpha);
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return false;
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.Width());
  ihdr.height = static_cast<std::uint32_t>(image.Height());
  ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  return spng_set_png_file(ctx.get(), file) == 0 && spng_set_ihdr(ctx.get(), &ihdr) == 0 &&
         spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
}

}  // namespace

bool WriteContainerPng(const TImgBitmap& image, const std::string& path) {
  if (image.Width() <= 0 || image.Height() <= 0 || image.PixelFormat() != img24RGB) return false;
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  ::fchmod(fd, NewFileMode());
  bool written = false;
  {
    std::unique_ptr<FILE, FileClose> file(::fdopen(fd, "wb"));
    if (!file) {
      ::close(fd);
    } else {
      written = Encode(image, file.get()) && std::fflush(file.get()) == 0 && ::fsync(fd) == 0;
      written = std::fclose(file.release()) == 0 && written;
    }
  }
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace gp::thumb
