#include "providers/jpeg/JpegColour.h"

#include "providers/core/IccTransforms.h"

namespace gp {
namespace {

std::uint8_t Product(int a, int b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

}  // namespace

struct CmykToRgb::State {
  SharedTransform transform;
};

CmykToRgb::CmykToRgb(std::span<const std::uint8_t> profile, bool inverted)
    : state_(std::make_unique<State>()), inverted_(inverted) {
  // lcms's reversed CMYK flavour reads the samples as Adobe stores them.
  if (!profile.empty()) {
    state_->transform =
        CachedSrgbTransform(profile, cmsSigCmykData, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, TYPE_RGB_8);
  }
}

CmykToRgb::~CmykToRgb() = default;

void CmykToRgb::Convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) const {
  if (state_->transform) {
    cmsDoTransform(state_->transform.get(), cmyk, rgb, static_cast<cmsUInt32Number>(pixels));
    return;
  }
  // Without a profile: each colour is what its ink and the black ink leave of white.
  const int flip = inverted_ ? 0 : 255;
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    const int white = cmyk[3] ^ flip;
    rgb[0] = Product(cmyk[0] ^ flip, white);
    rgb[1] = Product(cmyk[1] ^ flip, white);
    rgb[2] = Product(cmyk[2] ^ flip, white);
  }
}

}  // namespace gp
