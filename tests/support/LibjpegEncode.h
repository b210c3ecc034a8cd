// JPEG fixtures written with libjpeg's own compressor, for what TurboJPEG's API does not set
// (plain CMYK, sampling factors, optimised tables, restart markers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

namespace gp::test {

// width x height pixels of components samples in space; configure sets what it wants after
// jpeg_set_defaults; row(y) gives row y's samples.
inline std::string EncodeWithLibjpeg(int width, int height, int components, J_COLOR_SPACE space,
                                     const std::function<void(jpeg_compress_struct&)>& configure,
                                     const std::function<const std::uint8_t*(int y)>& row) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  configure(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW samples = const_cast<JSAMPROW>(row(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &samples, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return jpeg;
}

}  // namespace gp::test
