#include "providers/PngWriter.h"

#include <fcntl.h>
#include <spng.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>

#include "providers/UniqueFd.h"

namespace gp {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

int WriteToFd(spng_ctx*, void* user, void* src, std::size_t length) {
  const int fd = *static_cast<const int*>(user);
  const auto* bytes = static_cast<const std::uint8_t*>(src);
  while (length > 0) {
    const ssize_t wrote = ::write(fd, bytes, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return SPNG_IO_ERROR;
    bytes += wrote;
    length -= static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace

bool WritePng(int fd, int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows,
              std::size_t stride) {
  if (fd < 0 || width <= 0 || height <= 0 || rgbaOrRgbRows == nullptr) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (withAlpha ? 4 : 3);
  if (stride < rowBytes) return false;
  std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return false;
  int fdValue = fd;
  spng_set_png_stream(ctx.get(), WriteToFd, &fdValue);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = withAlpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return false;
  // Thumbnails are small and written once: the fastest deflate level and one cheap filter cost a
  // few percent of size and save most of the encoding time (15 ms to 3 ms at 256 x 171). Run-
  // length matching after SUB is faster again on photos, frames and dense drawings (a fifth,
  // with smaller files) and a little slower only on flat icons (bench/PngEncodeBench.cpp).
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
  if (spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
    return false;
  int status = 0;
  for (int y = 0; y < height && status == 0; ++y) {
    status = spng_encode_row(ctx.get(), rgbaOrRgbRows + static_cast<std::size_t>(y) * stride, rowBytes);
  }
  return status == SPNG_EOI;
}

bool WritePng(const std::string& path, int width, int height, bool withAlpha,
              const std::uint8_t* rgbaOrRgbRows, std::size_t stride) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd || !WritePng(fd.get(), width, height, withAlpha, rgbaOrRgbRows, stride)) return false;
  return ::close(fd.Release()) == 0;
}

}  // namespace gp
