// The size of a camera's embedded JPEG preview, read from its frame header, so that the
// provider can tell whether the preview covers the box before anything is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace gp {

struct PreviewSize {
  int width = 0;
  int height = 0;
};

// The first frame header's size; nullopt when the bytes are no JPEG or end before one.
std::optional<PreviewSize> JpegFrameSize(std::span<const std::uint8_t> jpeg);

// Sets an EXIF orientation in the preview's APP1 segment to 1 (as stored), in place: the raw's
// own orientation turns the preview, and some cameras' previews carry one of their own that the
// JPEG family would apply again.
void ClearJpegOrientation(std::span<std::uint8_t> jpeg);

}  // namespace gp
