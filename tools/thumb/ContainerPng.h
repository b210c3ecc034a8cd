// Writes an image container as PNG: RGBA when it has an alpha plane that is not opaque everywhere,
// RGB otherwise, row 0 on top.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TImgBitmap;

namespace gp::thumb {

// A new file is written beside path and renamed into place, so a reader never sees half of it;
// an existing output (a thumbnailer's %o, a pipe, a device) is written into in place, as the
// program that made it reads what it holds open. False on any failure, with errno saying why.
bool WriteContainerPng(const TImgBitmap& image, const std::string& path);

// The same file in memory (for standard output); empty on failure.
std::vector<std::uint8_t> EncodeContainerPng(const TImgBitmap& image);

}  // namespace gp::thumb
