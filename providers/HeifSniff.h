// Recognising HEIF and AVIF stills and sequences by their ftyp brands.
#pragma once

#include <cstdint>
#include <span>

namespace gp {

bool HasHeifBrand(std::span<const std::uint8_t> head);

}  // namespace gp
