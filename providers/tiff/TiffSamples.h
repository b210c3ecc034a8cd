// TIFF sample layouts that libtiff's RGBA interface refuses or gets wrong (samples of any
// depth from 1 to 16 bits and 32-bit integer or float, 16-bit CMYK, CIELab and ICC Lab),
// decoded from libtiff's strip and tile reads. libtiff's types stay in the .cpp file.
#pragma once

#include <cstdint>

#include "providers/core/Downscaler.h"

struct tiff;

namespace gp {

// Whether the current directory's photometric, depth and planar layout are ones ReadTiffSamples
// converts, and whether it should be used even where the RGBA interface would accept the file
// (it converts Lab to sRGB through lcms2 where libtiff's own table tints it).
bool TiffSamplesDecodable(tiff* tif);
bool TiffSamplesPreferred(tiff* tif);

// Pushes the current directory's rows, in stored order and as straight RGBA, into scaler
// (made for the image's width and height, RowFormat::kRgba8). A damaged strip or tile ends the
// picture there; returns false when no row arrived.
bool ReadTiffSamples(tiff* tif, Downscaler& scaler);

}  // namespace gp
