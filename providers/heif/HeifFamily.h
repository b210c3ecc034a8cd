// The HEIF family (HEIC and AVIF) as the registry sees it. The recogniser (HasHeifBrand) is the
// core's reading of ISO brands, which the video family shares; the provider lives in the module
// glimmerpane-heif.so and uses the same recogniser.
#pragma once

#include <memory>

#include "providers/core/IsoBrands.h"
#include "providers/core/ThumbnailProvider.h"

namespace gp {

std::unique_ptr<ThumbnailProvider> MakeHeifProvider();

}  // namespace gp
