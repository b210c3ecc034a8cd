// Shrinks a picture that arrives row by row, so that a large image never has to be held whole.
// Resampling is done on premultiplied alpha, so transparent edges get no dark or light halos;
// the result is the straight-alpha Picture the shell expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "providers/core/Orientation.h"
#include "providers/core/ThumbnailProvider.h"

namespace gp {

// Layouts of the rows that decoders hand over; alpha, where present, is straight.
enum class RowFormat {
  kRgba8,       // red, green, blue, alpha
  kBgra8,       // blue, green, red, alpha
  kRgb8,        // red, green, blue; opaque
  kGray8,       // grey; opaque
  kGrayAlpha8,  // grey, alpha
};

// Bytes one pixel takes in rows of this format.
int BytesPerPixel(RowFormat format);

class Downscaler {
 public:
  // dstWidth and dstHeight are the fitted size (FitInBox) in the source's orientation; they are
  // at most the source size. Finish returns the picture turned for display by orientation:
  // each output row is written to its displayed place as it completes, so no second picture
  // is made for the turn.
  Downscaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight, RowFormat format,
             Orientation orientation = Orientation::kNormal);
  ~Downscaler();
  Downscaler(const Downscaler&) = delete;
  Downscaler& operator=(const Downscaler&) = delete;

  // Rows arrive top to bottom; count rows of stride bytes each. Rows beyond the source height
  // are ignored.
  void PushRows(const std::uint8_t* rows, std::size_t stride, int count);
  int RowsPushed() const;
  // Source rows never pushed (a truncated file) count as fully transparent.
  Picture Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same for a picture that is already whole in memory.
Picture Downscale(const std::uint8_t* pixels, std::size_t stride, int srcWidth, int srcHeight, RowFormat format,
                  int dstWidth, int dstHeight);

}  // namespace gp
