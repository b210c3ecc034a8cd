// Turning decoded JPEG samples into the sRGB the shell shows, through the embedded ICC profile
// when there is a usable one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// CMYK rows (4 bytes a pixel) to RGB rows (3 bytes a pixel).
class CmykToRgb {
 public:
  // profile may be empty or unusable (not CMYK): then the plain subtractive formula is used.
  // inverted: the samples are stored 255 - ink, as Adobe's APP14 marker announces.
  CmykToRgb(std::span<const std::uint8_t> profile, bool inverted);
  ~CmykToRgb();
  CmykToRgb(const CmykToRgb&) = delete;
  CmykToRgb& operator=(const CmykToRgb&) = delete;

  void Convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool inverted_;
};

// Converts a finished RGB or grey picture from the profile to sRGB in place. Alpha is kept. A
// profile that cannot be read or whose colour space is not the picture's leaves it unchanged.
// Returns whether the profile was applied.
bool ConvertToSrgb(std::span<const std::uint8_t> profile, bool grey, Picture& picture);

}  // namespace gp
