// The image pack's image view, with the defaults the window relies on: zoom 100 % and centred,
// solid button-face background with the alpha plane composited over it, a thin single border,
// scroll bars only where the picture is larger than the view, no mouse tools, wheel zoom, and
// keyboard scroll and zoom while it has the focus.
//
// Coordinate spaces, as the names below use them:
//   image pixels  - columns and rows of the container;
//   zoomed pixels - image pixels times Zoom()/100: the picture as laid out;
//   view pixels   - device pixels of the area inside the border, (0, 0) at its top left.
// At zoom 100 one image pixel covers one device pixel, on any monitor.
#pragma once

#include "platform/imagepack/ImgBitmap.h"
#include "platform/vcl/Controls.h"

class TImgView : public TWinControl {
 public:
  explicit TImgView(TWinControl* parent);
  ~TImgView() override;

  // The view's own container, the same object for the view's whole life; 1 x 1 until the
  // first load. Changing it does not repaint: the view shows its back buffer until Update,
  // a resize, a scroll or a zoom renders that anew.
  TImgBitmap& ImgBitmap();
  // Lays the container's picture out anew (scroll position, scroll bars, centring) and repaints.
  void Update();

  // Percent; never below 1, no upper limit. Setting it keeps the point at the centre of the
  // visible area in place.
  double Zoom() const;
  void SetZoom(double percent);
  // Scroll position in zoomed pixels: 0 to zoomed size minus view size on each axis.
  int ViewX() const;
  int ViewY() const;
  void SetViewXY(int x, int y);
  // Where the picture's top left corner sits before scrolling, in view pixels: half the
  // difference, rounded down, on an axis where the picture is smaller than the view, else 0.
  int OffsetX() const;
  int OffsetY() const;

 private:
  class Area;
  Area* area_;  // the control's widget
};
