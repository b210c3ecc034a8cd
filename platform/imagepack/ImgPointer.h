// The view's pointer: a cross-hair whose arms stop at a small hollow square, both drawn by
// inverting the pixels beneath. X11 cursors are two-coloured and cannot invert, so the view
// hides the system pointer and draws this one itself.
#pragma once

#include <QPoint>
#include <QRect>

class QPainter;
class QWidget;

class InvertingPointer {
 public:
  // Moves the pointer to at on surface (shown or hidden), repainting where it was and is.
  void Move(QWidget& surface, QPoint at, bool shown);
  void Hide(QWidget& surface) { Move(surface, at_, false); }
  // Draws the pointer when shown and within exposed, over what the painter has drawn.
  void Paint(QPainter& painter, const QRect& exposed) const;

 private:
  static QRect Covered(QPoint at);

  QPoint at_;
  bool shown_ = false;
};
