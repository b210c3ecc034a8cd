// The brands of an ISO base media file (the ftyp box that opens MP4, QuickTime's successors,
// HEIF and AVIF). Both the HEIF and the video families ask them: HEIF to claim its stills and
// sequences, video to leave those alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace gp {

// One ftyp brand of a HEIF or AVIF still or sequence.
bool IsHeifBrand(std::string_view brand);

// The major brand of the ftyp box at the start of head; nullopt when there is none.
std::optional<std::string_view> MajorBrand(std::span<const std::uint8_t> head);

// An ftyp box whose major or compatible brands include one of IsHeifBrand's.
bool HasHeifBrand(std::span<const std::uint8_t> head);

}  // namespace gp
