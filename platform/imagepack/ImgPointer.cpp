/*
 * Draws a cross-hair by inversion and tells the surface which parts to repaint as it moves. Move
 * only records the new state and schedules updates; the strokes appear when the surface's paint
 * handler calls Paint, which must come after everything else is drawn.
 */
#include "platform/imagepack/ImgPointer.h"

#include <QPainter>
#include <QWidget>
#include <array>

namespace {
constexpr int kArm = 10;
constexpr int kHalfSquare = 3;
}  // namespace

// At (50, 50) this spans 40 to 60 on both axes, 21 pixels each.
QRect InvertingPointer::Covered(QPoint at) { return {at.x() - kArm, at.y() - kArm, 2 * kArm + 1, 2 * kArm + 1}; }

void InvertingPointer::Move(QWidget& surface, QPoint at, bool shown) {
  if (shown_) surface.update(Covered(at_));
  at_ = at;
  shown_ = shown;
  if (shown_) surface.update(Covered(at_));
}

void InvertingPointer::Paint(QPainter& painter, const QRect& exposed) const {
  if (!shown_ || !Covered(at_).intersects(exposed)) return;
  // Difference with white gives 255 minus each channel, and a second pass would undo the first, so
  // the strokes below must not share a pixel.
  painter.setCompositionMode(QPainter::CompositionMode_Difference);
  const int x = at_.x();
  const int y = at_.y();
  const int arm = kArm - kHalfSquare;
  const int side = 2 * kHalfSquare + 1;
  const std::array<QRect, 8> strokes{QRect(x - kArm, y, arm, 1),
                                     QRect(x + kHalfSquare + 1, y, arm, 1),  // arms
                                     QRect(x, y - kArm, 1, arm),
                                     QRect(x, y + kHalfSquare + 1, 1, arm),  //
                                     QRect(x - kHalfSquare, y - kHalfSquare, side, 1),
                                     QRect(x - kHalfSquare, y + kHalfSquare, side, 1),  // square
                                     QRect(x - kHalfSquare, y - kHalfSquare + 1, 1, side - 2),
                                     QRect(x + kHalfSquare, y - kHalfSquare + 1, 1, side - 2)};
  for (const QRect& stroke : strokes) painter.fillRect(stroke, Qt::white);
}
