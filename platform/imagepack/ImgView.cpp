/*
 * Shows a picture scaled by a percentage, rendered into a back buffer in device pixels and copied
 * to the screen on paint. A key, the wheel, a resize, a dragged bar or a caller leads to Refresh,
 * which lays out the bars, renders the visible part and asks for a repaint. The scroll bars
 * themselves hold the scroll position, so Layout must fix their ranges before Render reads them.
 * The flag laying_ keeps bar changes made by the code from starting a render of their own. The
 * pointer is not in the buffer but drawn over it at each paint.
 */
#include "platform/imagepack/ImgView.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/imagepack/ImgPointer.h"
#include "platform/imagepack/ImgZoom.h"
#include "platform/vcl/QtInterop.h"

namespace {

constexpr int kWheelNotch = 120;

// Straight alpha over an opaque background, rounded.
int Blend(int colour, int background, int alpha) { return (colour * alpha + background * (255 - alpha) + 127) / 255; }

}  // namespace

class TImgView::Area : public QAbstractScrollArea {
 public:
  Area() {
    // The placeholder is one fully transparent pixel, so a new view shows only background.
    bitmap.Allocate(1, 1, img24RGB, 255, 0);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    viewport()->setMouseTracking(true);
    // The pointer is drawn by the view itself, inverting what lies beneath (see ImgPointer.h).
    viewport()->setCursor(Qt::BlankCursor);
  }

  TImgBitmap bitmap;
  double zoom = 100;

  // Logical size times the pixel ratio: 301 wide at ratio 1.5 is 451.5, rounded to 452 device
  // pixels.
  QSize ViewSize() const {
    const double ratio = viewport()->devicePixelRatioF();
    return {static_cast<int>(std::lround(viewport()->width() * ratio)),
            static_cast<int>(std::lround(viewport()->height() * ratio))};
  }

  QSize ZoomedSize() const {
    return {imgzoom::ZoomedSide(bitmap.Width(), zoom), imgzoom::ZoomedSide(bitmap.Height(), zoom)};
  }

  QPoint Offset() const {
    const QSize view = ViewSize();
    const QSize zoomed = ZoomedSize();
    return {std::max(0, (view.width() - zoomed.width()) / 2), std::max(0, (view.height() - zoomed.height()) / 2)};
  }

  // Lays out from the container as it is now, renders the back buffer and repaints.
  void Refresh() {
    Layout();
    Render();
    viewport()->update();
  }

  // Keeps the centre still by dividing its position by the old zoom and multiplying it by the new
  // one. With a view 400 wide, a picture 1000 wide at zoom 100 and scrolled to 300 has its centre
  // at 500, stored as 5; at zoom 200 that is 1000, and less half the view gives scroll position
  // 800.
  void SetZoom(double percent) {
    const QSize view = ViewSize();
    const QPoint before = Offset();
    const double centreX = (horizontalScrollBar()->value() + view.width() / 2.0 - before.x()) / zoom;
    const double centreY = (verticalScrollBar()->value() + view.height() / 2.0 - before.y()) / zoom;
    zoom = std::max(imgzoom::kMinZoom, percent);
    // The bars clamp values to their range, so the new ranges must stand before the new position
    // is set.
    Layout();
    const QPoint after = Offset();
    SetScroll(static_cast<int>(std::lround(centreX * zoom - view.width() / 2.0 + after.x())),
              static_cast<int>(std::lround(centreY * zoom - view.height() / 2.0 + after.y())));
  }

  // Values out of range are clamped by the bars. The flag turns two bar changes into the one
  // Refresh at the end, which also runs when neither value changed.
  void SetScroll(int x, int y) {
    laying_ = true;
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
    laying_ = false;
    Refresh();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Refresh(); }

  void scrollContentsBy(int, int) override {
    if (!laying_) Refresh();
  }

  void paintEvent(QPaintEvent* event) override {
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    painter.fillRect(exposed, ToQColor(clBtnFace));
    if (!buffer_.isNull()) {
      // The exposed area is in logical pixels, the buffer in device pixels: at ratio 1.5, x 10 and
      // width 20 become 15 and 30 in the buffer.
      const double ratio = buffer_.devicePixelRatio();
      painter.drawImage(
          QRectF(exposed), buffer_,
          QRectF(exposed.x() * ratio, exposed.y() * ratio, exposed.width() * ratio, exposed.height() * ratio));
    }
    pointer_.Paint(painter, exposed);
  }

  void wheelEvent(QWheelEvent* event) override {
    event->accept();
    if (event->modifiers() & Qt::ControlModifier) return;
    // One step per notch; smooth wheels send parts of a notch.
    wheelRemainder_ += event->angleDelta().y();
    // Two events of 80 make 160: one step, with 40 carried over. Each round takes its step from
    // the zoom the last one left.
    while (std::abs(wheelRemainder_) >= kWheelNotch) {
      // Rolling away from the user zooms out.
      const bool away = wheelRemainder_ > 0;
      wheelRemainder_ += away ? -kWheelNotch : kWheelNotch;
      SetZoom(away ? zoom - imgzoom::WheelStep(zoom) : zoom + imgzoom::WheelStep(zoom));
    }
  }

  void keyPressEvent(QKeyEvent* event) override {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    const int step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    QScrollBar& h = *horizontalScrollBar();
    QScrollBar& v = *verticalScrollBar();
    switch (event->key()) {
      case Qt::Key_Left: SetScroll(h.value() - step, v.value()); break;
      case Qt::Key_Right: SetScroll(h.value() + step, v.value()); break;
      case Qt::Key_Up: SetScroll(h.value(), v.value() - step); break;
      case Qt::Key_Down: SetScroll(h.value(), v.value() + step); break;
      // The main keyboard's plus key is "=" unshifted on many layouts.
      case Qt::Key_Plus:
      case Qt::Key_Equal:
        if (!ctrl || keypad) return event->ignore();
        SetZoom(imgzoom::NextPresetZoom(zoom, true));
        break;
      case Qt::Key_Minus:
        if (!ctrl || keypad) return event->ignore();
        SetZoom(imgzoom::NextPresetZoom(zoom, false));
        break;
      case Qt::Key_0:
        if (!ctrl) return event->ignore();
        // Any other zoom goes to 100 first; a wheel step from 100 to 92 and one back end at 99,
        // for instance. When the whole picture fits, FitZoom gives 100 and the zoom stays.
        SetZoom(zoom == 100 ? FitZoom() : 100);
        break;
      default: return event->ignore();
    }
    event->accept();
  }

  // No mouse tools: a click only focuses the view, which Qt does before this is called.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

  void mouseMoveEvent(QMouseEvent* event) override {
    pointer_.Move(*viewport(), event->position().toPoint(), true);
    event->accept();
  }

  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::Leave) pointer_.Hide(*viewport());
    return QAbstractScrollArea::viewportEvent(event);
  }

 private:
  // Zoom that fits a picture larger than the view (without scroll bars); 100 otherwise.
  double FitZoom() const {
    const double ratio = viewport()->devicePixelRatioF();
    // Measured as if no bar were shown, so the result does not depend on the current zoom, and in
    // device pixels like the zoomed picture.
    const QSize room = maximumViewportSize() * ratio;
    return imgzoom::FitZoom(bitmap.Width(), bitmap.Height(), room.width(), room.height());
  }

  void Layout() {
    const QSize view = ViewSize();
    const QSize zoomed = ZoomedSize();
    const double ratio = viewport()->devicePixelRatioF();
    // A new range can clamp the value and so trigger scrollContentsBy, which would call Refresh
    // and come back here.
    laying_ = true;
    // Qt shows each bar only while its range is not empty.
    horizontalScrollBar()->setRange(0, std::max(0, zoomed.width() - view.width()));
    verticalScrollBar()->setRange(0, std::max(0, zoomed.height() - view.height()));
    horizontalScrollBar()->setPageStep(std::max(1, view.width()));
    verticalScrollBar()->setPageStep(std::max(1, view.height()));
    horizontalScrollBar()->setSingleStep(static_cast<int>(std::lround(ratio)));
    verticalScrollBar()->setSingleStep(static_cast<int>(std::lround(ratio)));
    laying_ = false;
  }

  // Renders the visible part of the picture at the current zoom over the background, nearest
  // pixel, composited by the alpha plane when there is one.
  void Render() {
    const QSize view = ViewSize();
    if (buffer_.size() != view) buffer_ = QImage(view, QImage::Format_RGB32);
    buffer_.setDevicePixelRatio(viewport()->devicePixelRatioF());
    const QColor background = ToQColor(clBtnFace);
    // Filled first, so the early returns below leave plain background.
    buffer_.fill(background.rgb());
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    if (width <= 0 || height <= 0 || bitmap.PixelFormat() != img24RGB || view.isEmpty()) return;

    const QSize zoomed = ZoomedSize();
    // On each axis at most one term is non-zero: a smaller picture is centred, a larger one
    // scrolled.
    const QPoint origin = Offset() - QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // The loops below write without a bounds check, so these limits must lie inside both the
    // buffer and the zoomed picture.
    const int left = std::max(0, origin.x());
    const int right = std::min(view.width(), origin.x() + zoomed.width());
    const int top = std::max(0, origin.y());
    const int bottom = std::min(view.height(), origin.y() + zoomed.height());
    if (left >= right || top >= bottom) return;

    const double imagePerView = 100.0 / zoom;
    // At zoom 200 the factor is 0.5, so zoomed pixels 0 and 1 both show image pixel 0. The limit
    // guards against a product that rounds up past the last pixel.
    const auto imageIndex = [imagePerView](int zoomedPixel, int limit) {
      return std::min(limit - 1, static_cast<int>(zoomedPixel * imagePerView));
    };
    std::vector<int> columns(static_cast<std::size_t>(right - left));
    for (int x = left; x < right; ++x) columns[static_cast<std::size_t>(x - left)] = imageIndex(x - origin.x(), width);

    TImgBitmap* alpha = nullptr;
    // A plane of another size is ignored and the picture drawn opaque, because the plane is read
    // with the picture's own rows and columns.
    if (bitmap.HasAlphaChannel() && bitmap.AlphaChannel().Width() == width && bitmap.AlphaChannel().Height() == height)
      alpha = &bitmap.AlphaChannel();
    const int bgR = background.red();
    const int bgG = background.green();
    const int bgB = background.blue();
    for (int y = top; y < bottom; ++y) {
      const int row = imageIndex(y - origin.y(), height);
      const TRGB* source = &bitmap.Pixels(0, row);
      const std::uint8_t* opacity = alpha ? &alpha->Pixels_img8(0, row) : nullptr;
      auto* out = reinterpret_cast<QRgb*>(buffer_.scanLine(y)) + left;
      for (const int column : columns) {
        const TRGB c = source[column];
        if (!opacity) {
          *out++ = qRgb(c.r, c.g, c.b);
          continue;
        }
        // Colour 200 over background 100 at alpha 128 gives (25600 + 12700 + 127) / 255 = 150.
        const int a = opacity[column];
        *out++ = qRgb(Blend(c.r, bgR, a), Blend(c.g, bgG, a), Blend(c.b, bgB, a));
      }
    }
  }

  QImage buffer_;  // the view as last rendered, in view pixels
  bool laying_ = false;
  int wheelRemainder_ = 0;
  InvertingPointer pointer_;
};

// Passing false leaves the view out of the Tab order while a click still focuses it. The base
// class owns the widget; area_ only borrows it.
TImgView::TImgView(TWinControl* parent) : TWinControl(parent, std::make_unique<Area>(), false) {
  area_ = static_cast<Area*>(Widget());
}

TImgView::~TImgView() = default;

TImgBitmap& TImgView::ImgBitmap() { return area_->bitmap; }
void TImgView::Update() { area_->Refresh(); }
double TImgView::Zoom() const { return area_->zoom; }
void TImgView::SetZoom(double percent) { area_->SetZoom(percent); }
int TImgView::ViewX() const { return area_->horizontalScrollBar()->value(); }
int TImgView::ViewY() const { return area_->verticalScrollBar()->value(); }
void TImgView::SetViewXY(int x, int y) { area_->SetScroll(x, y); }
int TImgView::OffsetX() const { return area_->Offset().x(); }
int TImgView::OffsetY() const { return area_->Offset().y(); }
