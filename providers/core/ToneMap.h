// Linear light to the display's sRGB: the one tone curve for HDR video (PQ, HLG) and for
// scene-referred stills (OpenEXR, Radiance). Hable's filmic curve keeps contrast in the mid-tones
// and rolls highlights off smoothly; it works on the brightest channel and scales all three
// alike, so hues survive. It runs on thumbnail-sized pictures, so a float path per pixel is cheap.
#pragma once

#include <cstdint>

namespace gp {

class SdrToneMap {
 public:
  // Light is counted in units of SDR white (100 nits); peak is the brightest level the picture
  // holds in those units, shown as white (values below 1 count as 1).
  explicit SdrToneMap(double peak);

  // Linear red, green and blue in BT.709/sRGB primaries (negative values count as 0) to sRGB
  // bytes, written blue, green, red.
  void ToBgr(double r, double g, double b, std::uint8_t* bgr) const;

 private:
  double hablePeak_;
};

}  // namespace gp
