// Converting decoded pixels from an embedded ICC profile to sRGB, the space the shell shows: the
// one colour-management path of every family (through the transform cache in IccTransforms.h).
// A profile that cannot be parsed, or that describes another colour space than the pixels',
// leaves them as they are, which is what a viewer without colour management would show.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// Converts a finished picture (blue, green, red, alpha; after shrinking, so a few thousand pixels
// instead of the decoded millions) in place; alpha is kept. grey: the picture holds grey values
// (equal in the three colour bytes) and the profile should be a grey one. Returns whether the
// profile was applied; one that is sRGB's own counts as applied with nothing to do.
bool ConvertToSrgb(std::span<const std::uint8_t> profile, bool grey, Picture& picture);

// For decoders that convert rows before shrinking: RGBA rows, in place.
class IccToSrgb {
 public:
  // Null when the profile cannot be parsed or is neither RGB nor grey.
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

// An ICC profile for colours given by CICP/nclx code points (ISO/IEC 23091-2), as HEIF and AVIF
// carry them instead of a profile: the primaries' chromaticities with a D65 white and the
// transfer curve. Empty when they are sRGB's already or not ones a thumbnail can show (HDR).
std::vector<std::uint8_t> ProfileForCicp(int primaries, int transfer);

}  // namespace gp
