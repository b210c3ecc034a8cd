/*
 * Turns a stored picture into the one to show by walking the displayed pixels and fetching each
 * from its stored place, so no output pixel is missed or written twice. Raw EXIF values go through
 * OrientationFromExif first, which keeps them within the enum.
 */
#include "providers/core/Orientation.h"

#include <cstring>

namespace gp {

Orientation OrientationFromExif(int value) {
  return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : Orientation::kNormal;
}

// Values 5 to 8 are the ones that involve a quarter turn.
bool SwapsSides(Orientation orientation) { return static_cast<int>(orientation) >= 5; }

Picture ApplyOrientation(const Picture& stored, Orientation orientation) {
  if (orientation == Orientation::kNormal || stored.Empty()) return stored;
  const int w = stored.width;
  const int h = stored.height;
  Picture out;
  out.width = SwapsSides(orientation) ? h : w;
  out.height = SwapsSides(orientation) ? w : h;
  // Swapping the sides leaves the pixel count unchanged, so the stored size fits.
  out.bgra.resize(stored.bgra.size());
  // For each displayed pixel (x, y), the stored pixel it comes from.
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* dst = out.Row(y);
    for (int x = 0; x < out.width; ++x) {
      int sx = x;
      int sy = y;
      switch (orientation) {
        case Orientation::kMirrorHorizontal: sx = w - 1 - x; break;
        case Orientation::kRotate180:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case Orientation::kMirrorVertical: sy = h - 1 - y; break;
        case Orientation::kTranspose:
          sx = y;
          sy = x;
          break;
        // Stored 3 by 2 shows as 2 by 3: displayed (0, 0) comes from stored (0, 1), the bottom
        // left corner.
        case Orientation::kRotate90:
          sx = y;
          sy = h - 1 - x;
          break;
        case Orientation::kTransverse:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case Orientation::kRotate270:
          sx = w - 1 - y;
          sy = x;
          break;
        case Orientation::kNormal: break;
      }
      std::memcpy(dst + 4 * x, stored.Row(sy) + 4 * sx, 4);
    }
  }
  return out;
}

}  // namespace gp
