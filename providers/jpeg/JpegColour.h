// Turning decoded CMYK JPEG samples into RGB, through the embedded ICC profile when there is a
// usable one (RGB and grey pictures go through ConvertToSrgb in core/IccToSrgb.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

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

}  // namespace gp
