// Writes an image container as PNG: RGBA when it has an alpha plane that is not opaque everywhere,
// RGB otherwise, row 0 on top.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TImgBitmap;

namespace gp::thumb {

// Written to a temporary file beside path and renamed over it, so a reader never sees half a
// file and a failure leaves whatever was there. False on any failure.
// errno says why when it returns false.
bool WriteContainerPng(const TImgBitmap& image, const std::string& path);

// The same file in memory (for standard output); empty on failure.
std::vector<std::uint8_t> EncodeContainerPng(const TImgBitmap& image);

}  // namespace gp::thumb
