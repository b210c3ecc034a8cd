// The cache of lcms2 transforms from embedded profiles to sRGB that every family's colour
// conversion goes through. Include only from .cpp files: lcms2's types stay out of other headers.
#pragma once

#include <lcms2.h>

#include <memory>
#include <span>
#include <type_traits>

namespace gp {

// Shared: a transform built without lcms's one-pixel cache may serve several threads at once.
using SharedTransform = std::shared_ptr<std::remove_pointer_t<cmsHTRANSFORM>>;

// A transform from the profile (which must describe the colour space `space`) to sRGB, or null
// when the profile does not parse or describes another space. Building one takes milliseconds
// (lcms inverts the sRGB curves numerically), longer than converting a thumbnail with it, and the
// pictures of one camera or phone share a profile: the last few transforms are kept.
SharedTransform CachedSrgbTransform(std::span<const std::uint8_t> profile, cmsColorSpaceSignature space,
                                    cmsUInt32Number inputFormat, cmsUInt32Number outputFormat);

}  // namespace gp
