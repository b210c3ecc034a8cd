// Owners of lcms2 profiles and transforms, for the providers that convert embedded ICC
// profiles to sRGB. Include only from .cpp files: lcms2's types stay out of other headers.
#pragma once

#include <lcms2.h>

#include <memory>
#include <type_traits>

namespace gp {

struct LcmsProfileCloser {
  void operator()(cmsHPROFILE profile) const { cmsCloseProfile(profile); }
};
struct LcmsTransformDeleter {
  void operator()(cmsHTRANSFORM transform) const { cmsDeleteTransform(transform); }
};
using LcmsProfile = std::unique_ptr<std::remove_pointer_t<cmsHPROFILE>, LcmsProfileCloser>;
using LcmsTransform = std::unique_ptr<std::remove_pointer_t<cmsHTRANSFORM>, LcmsTransformDeleter>;

}  // namespace gp
