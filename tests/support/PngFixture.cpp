/*
 * Builds a two-colour RGBA test picture in memory, hands such pictures to the shared PNG writer,
 * and decodes PNGs back through libspng into the same tightly packed, top-first layout.
 */
#include "tests/support/PngFixture.h"

#include <spng.h>

#include <cstdio>
#include <memory>

#include "pngwriter/PngWriter.h"
#include "providers/core/SpngContext.h"

namespace gp::test {
namespace {

struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

RgbaImage MakeMarkerImage(int width, int height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      // Integer division gives an odd middle row to the blue half: height 5 makes rows 0 and 1
      // red, 2 to 4 blue.
      const bool top = y < height / 2;
      p[0] = top ? 255 : 0;
      p[1] = 0;
      p[2] = top ? 0 : 255;
      // Transparent pixels keep their red or blue; a width below 5 has none, as width / 5 is 0.
      p[3] = x < width / 5 ? 0 : 255;
    }
  }
  return image;
}

bool WritePng(const std::filesystem::path& path, const RgbaImage& image) {
  return gp::WritePng(path.string(), image.width, image.height, true, image.rgba.data(),
                      static_cast<std::size_t>(image.width) * 4);
}

RgbaImage ReadPng(const std::filesystem::path& path, int* channels) {
  RgbaImage image;
  std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  // Declared after file, so the context is destroyed before the FILE it reads from is closed.
  SpngContext ctx(spng_ctx_new(0));
  if (!file || !ctx || spng_set_png_file(ctx.get(), file.get()) != 0) return image;
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0)
    return image;
  image.rgba.resize(size);
  if (spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0) return {};
  // Set only once decoding succeeds, so width stays 0 on every failure.
  image.width = static_cast<int>(ihdr.width);
  image.height = static_cast<int>(ihdr.height);
  if (channels != nullptr) *channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4 : 3;
  return image;
}

}  // namespace gp::test
