// Writes 8-bit RGB or RGBA pixels to a PNG file (the command-line tool's output, test fixtures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gp {

// Rows are top first, stride bytes apart, 3 (withAlpha false) or 4 bytes a pixel in the order
// red, green, blue(, alpha straight). Returns false if the file cannot be written.
bool WritePng(const std::string& path, int width, int height, bool withAlpha,
              const std::uint8_t* rgbaOrRgbRows, std::size_t stride);
// The same into a descriptor the caller owns and closes (such as a temporary file).
bool WritePng(int fd, int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows,
              std::size_t stride);

}  // namespace gp
