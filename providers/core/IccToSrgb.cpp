#include "providers/core/IccToSrgb.h"

#include <array>

#include "providers/core/LcmsOwners.h"

namespace gp {
namespace {

using Profile = LcmsProfile;
using Transform = LcmsTransform;

}  // namespace

struct IccToSrgb::State {
  Transform rgb;  // RGBA to RGBA, for RGB profiles
  // Grey profiles have one input channel, so a 256-entry table replaces the transform.
  bool grey = false;
  std::array<std::array<std::uint8_t, 3>, 256> greyToRgb{};
};

IccToSrgb::IccToSrgb(std::unique_ptr<State> state) : state_(std::move(state)) {}
IccToSrgb::~IccToSrgb() = default;

std::unique_ptr<IccToSrgb> IccToSrgb::FromProfile(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  const Profile source(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  const Profile srgb(cmsCreate_sRGBProfile());
  if (!source || !srgb) return nullptr;
  auto state = std::make_unique<State>();
  const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
  if (space == cmsSigRgbData) {
    state->rgb.reset(cmsCreateTransform(source.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8,
                                        INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA));
    if (!state->rgb) return nullptr;
  } else if (space == cmsSigGrayData) {
    const Transform toRgb(cmsCreateTransform(source.get(), TYPE_GRAY_8, srgb.get(), TYPE_RGB_8,
                                             INTENT_PERCEPTUAL, 0));
    if (!toRgb) return nullptr;
    std::array<std::uint8_t, 256> levels{};
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>(i);
    cmsDoTransform(toRgb.get(), levels.data(), state->greyToRgb.data(), 256);
    state->grey = true;
  } else {
    return nullptr;
  }
  return std::make_unique<IccToSrgb>(std::move(state));
}

void IccToSrgb::ConvertRgba(std::uint8_t* rgba, std::size_t count) const {
  if (state_->grey) {
    for (std::size_t i = 0; i < count; ++i, rgba += 4) {
      const auto& rgb = state_->greyToRgb[rgba[0]];
      rgba[0] = rgb[0];
      rgba[1] = rgb[1];
      rgba[2] = rgb[2];
    }
    return;
  }
  cmsDoTransform(state_->rgb.get(), rgba, rgba, static_cast<cmsUInt32Number>(count));
}

}  // namespace gp
