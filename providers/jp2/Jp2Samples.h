// openjpeg's decoded components (32-bit samples of any precision, chroma perhaps subsampled) as
// 8-bit RGBA rows, by the colour space the file names: sRGB, greyscale, sYCC and e-YCC, CMYK.
#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <string>

namespace gp {

struct Jp2Layout {
  int width = 0, height = 0;  // of the first component, the picture's grid
  int colour[4] = {};         // components giving red, green, blue (or Y, Cb, Cr; or C, M, Y, K)
  int colourCount = 0;        // 1 (grey), 3 or 4 (CMYK)
  int alpha = -1;             // the component holding opacity, -1 when opaque
  OPJ_COLOR_SPACE space = OPJ_CLRSPC_UNSPECIFIED;
};

// How the components make a picture; false with the reason when they cannot (no components, odd
// precisions or sizes).
bool LayoutOf(const opj_image_t& image, Jp2Layout& layout, std::string& why);

// Row y of the picture as RGBA, width pixels (r = g = b for grey).
void FillRgbaRow(const opj_image_t& image, const Jp2Layout& layout, int y, std::uint8_t* rgba);

}  // namespace gp
