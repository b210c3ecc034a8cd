// The shell thumbnail routines: obtaining a file's shell thumbnail at a requested size, and
// importing it into the image pack's container.
#pragma once

#include "platform/imagepack/ImgBitmap.h"
#include "platform/vcl/Graphics.h"
#include "platform/windows/WinTypes.h"

// Asks the shell for FileName's thumbnail at Width x Height and hands the shell's bitmap to
// Bitmap, reduced to 24 bits per pixel when Transparency is false. Never raises; false when no
// thumbnail could be had.
bool ExtractShellThumbnail(const WideString& FileName, TBitmap& Bitmap, int Width, int Height, bool Transparency);

// Empties Bitmap, fetches the thumbnail (each side raised to at least 12 for the shell) and
// imports it upright, with an alpha plane for a 32-bit thumbnail. True when the container ends
// more than 10 pixels wide.
bool LoadShellThumbnail(const WideString& FileName, TImgBitmap& Bitmap, int Width, int Height, bool Transparency);
