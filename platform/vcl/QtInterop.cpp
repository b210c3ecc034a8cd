#include "platform/vcl/QtInterop.h"

#include <QApplication>
#include <QPalette>
#include <cmath>

QColor ToQColor(TColor color) {
  if (color == clBtnFace) return QApplication::palette().color(QPalette::Button);
  if (color == clWindowText) return QApplication::palette().color(QPalette::WindowText);
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

QFont ToQFont(const TFont& font) {
  QFont qfont(ToQString(font.Name));
  // Fall back to the platform's sans family where the named face is missing.
  qfont.setStyleHint(QFont::SansSerif);
  qfont.setPixelSize(static_cast<int>(std::lround(font.Size * 96.0 / 72.0)));
  return qfont;
}
