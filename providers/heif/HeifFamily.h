// The HEIF family (HEIC and AVIF) as the registry sees it. The recogniser is built into the
// registry; the provider lives in the module glimmerpane-heif.so and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// One ftyp brand of a HEIF or AVIF still or sequence (the one table: the video family asks it
// too, to leave these files alone).
bool IsHeifBrand(std::string_view brand);

// An ftyp box whose major or compatible brands include one of IsHeifBrand's.
bool HasHeifBrand(std::span<const std::uint8_t> head);

std::unique_ptr<ThumbnailProvider> MakeHeifProvider();

}  // namespace gp
