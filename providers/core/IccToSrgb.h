// Converting decoded pixels from an embedded ICC profile to sRGB, the space the shell shows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace gp {

class IccToSrgb {
 public:
  // Null when the profile cannot be parsed or is neither RGB nor grey: the pixels are then
  // shown as they are, which is what a viewer without colour management would do.
  static std::unique_ptr<IccToSrgb> FromProfile(std::span<const std::uint8_t> profile);
  ~IccToSrgb();
  IccToSrgb(const IccToSrgb&) = delete;
  IccToSrgb& operator=(const IccToSrgb&) = delete;

  // Converts count RGBA pixels in place; alpha is left alone. For a grey profile the red
  // channel is taken as the grey value (decoders expand grey to r = g = b).
  void ConvertRgba(std::uint8_t* rgba, std::size_t count) const;

  struct State;  // defined, and only constructible, in the .cpp
  explicit IccToSrgb(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace gp
