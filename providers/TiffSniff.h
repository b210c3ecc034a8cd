// Recognising TIFF by its header.
#pragma once

#include <cstdint>
#include <span>

namespace gp {

// Classic (42) and BigTIFF (43), either byte order.
bool HasTiffHeader(std::span<const std::uint8_t> head);

}  // namespace gp
