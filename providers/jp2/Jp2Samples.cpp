#include "providers/jp2/Jp2Samples.h"

#include <algorithm>
#include <cmath>

namespace gp {
namespace {

// A component sample at the picture's (x, y), as 0..1: components may be subsampled (their own
// grid is smaller), signed (centred on 0) and of any precision up to 31 bits.
double Sample(const opj_image_comp_t& comp, const Jp2Layout& layout, int x, int y) {
  const auto cx = static_cast<std::uint64_t>(x) * comp.w / static_cast<std::uint64_t>(layout.width);
  const auto cy = static_cast<std::uint64_t>(y) * comp.h / static_cast<std::uint64_t>(layout.height);
  const double maxValue = static_cast<double>((std::uint64_t{1} << comp.prec) - 1);
  double value = comp.data[cy * comp.w + cx];
  if (comp.sgnd) value += static_cast<double>(std::uint64_t{1} << (comp.prec - 1));
  return std::clamp(value / maxValue, 0.0, 1.0);
}

std::uint8_t Byte(double unit) { return static_cast<std::uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0)); }

}  // namespace

bool LayoutOf(const opj_image_t& image, Jp2Layout& layout, std::string& why) {
  layout = {};
  if (image.numcomps == 0 || image.comps == nullptr) return why = "no components", false;
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
    const opj_image_comp_t& comp = image.comps[i];
    if (comp.data == nullptr || comp.w == 0 || comp.h == 0) return why = "a component without samples", false;
    if (comp.prec < 1 || comp.prec > 31) return why = "a component of odd precision", false;
  }
  const opj_image_comp_t& first = image.comps[0];
  layout.width = static_cast<int>(first.w);
  layout.height = static_cast<int>(first.h);
  layout.space = image.color_space;
  // Components marked as opacity (the cdef box) are alpha; the first such is used.
  int colourComps[4];
  int found = 0;
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
    if (image.comps[i].alpha != 0) {
      if (layout.alpha < 0) layout.alpha = static_cast<int>(i);
    } else if (found < 4) {
      colourComps[found++] = static_cast<int>(i);
    }
  }
  // Every colour component, subsampled or not, must cover the picture's grid.
  for (int i = 0; i < found; ++i) {
    const opj_image_comp_t& comp = image.comps[colourComps[i]];
    if (comp.w > first.w || comp.h > first.h) return why = "a component larger than the first", false;
  }
  const bool cmyk = image.color_space == OPJ_CLRSPC_CMYK && found >= 4;
  const bool grey = image.color_space == OPJ_CLRSPC_GRAY || found < 3;
  if (found == 0) return why = "no colour components", false;
  layout.colourCount = cmyk ? 4 : grey ? 1 : 3;
  // Grey with a second, unmarked component, or RGB with a fourth: the extra one is opacity, as
  // ImageMagick and opj_decompress read such files.
  if (layout.alpha < 0 && !cmyk && found == layout.colourCount + 1) layout.alpha = colourComps[layout.colourCount];
  std::copy(colourComps, colourComps + layout.colourCount, layout.colour);
  if (layout.alpha >= 0 && (image.comps[layout.alpha].w > first.w || image.comps[layout.alpha].h > first.h))
    return why = "an opacity component larger than the first", false;
  return true;
}

void FillRgbaRow(const opj_image_t& image, const Jp2Layout& layout, int y, std::uint8_t* rgba) {
  const auto comp = [&](int i) -> const opj_image_comp_t& { return image.comps[layout.colour[i]]; };
  for (int x = 0; x < layout.width; ++x, rgba += 4) {
    rgba[3] = layout.alpha >= 0 ? Byte(Sample(image.comps[layout.alpha], layout, x, y)) : 255;
    if (layout.colourCount == 1) {
      rgba[0] = rgba[1] = rgba[2] = Byte(Sample(comp(0), layout, x, y));
      continue;
    }
    const double a = Sample(comp(0), layout, x, y), b = Sample(comp(1), layout, x, y),
                 c = Sample(comp(2), layout, x, y);
    if (layout.colourCount == 4) {  // inks to light, by the plain subtractive formula
      const double k = 1 - Sample(comp(3), layout, x, y);
      rgba[0] = Byte((1 - a) * k);
      rgba[1] = Byte((1 - b) * k);
      rgba[2] = Byte((1 - c) * k);
    } else if (layout.space == OPJ_CLRSPC_SYCC || layout.space == OPJ_CLRSPC_EYCC) {
      // Full-range BT.601 (sYCC; e-YCC shares its matrix and extends the range, which the clamp cuts).
      const double cb = b - 0.5, cr = c - 0.5;
      rgba[0] = Byte(a + 1.402 * cr);
      rgba[1] = Byte(a - 0.344136 * cb - 0.714136 * cr);
      rgba[2] = Byte(a + 1.772 * cb);
    } else {
      rgba[0] = Byte(a);
      rgba[1] = Byte(b);
      rgba[2] = Byte(c);
    }
  }
}

}  // namespace gp
