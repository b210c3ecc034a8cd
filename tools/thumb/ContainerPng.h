// Writes an image container as PNG: RGBA when it has an alpha plane that is not opaque everywhere,
// RGB otherwise, row 0 on top.
#pragma once

#include <string>

class TImgBitmap;

namespace gp::thumb {

// Written to a temporary file beside path and renamed over it, so a reader never sees half a
// file and a failure leaves whatever was there. False on any failure.
bool WriteContainerPng(const TImgBitmap& image, const std::string& path);

}  // namespace gp::thumb
