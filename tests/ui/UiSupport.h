// Helpers shared by the window and view tests: picture fixtures, a recorder for message
// boxes, and pixel reads of a widget's rendering.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <vector>

#include "platform/vcl/Forms.h"

namespace gp::ui {

// A folder for the session's fixtures, removed when the test program ends.
inline const QTemporaryDir& FixtureDir() {
  static const QTemporaryDir dir;
  return dir;
}

inline QString FixturePath(const QString& name) { return FixtureDir().filePath(name); }

// A picture of one colour, saved as PNG with alpha kept.
inline QString SolidPng(const QString& name, int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  const QString path = FixturePath(name);
  image.save(path, "PNG");
  return path;
}

inline QColor ButtonFace() { return QWidget().palette().color(QPalette::Button); }

// Records message boxes in place of showing them, for as long as it lives.
class MessageRecorder {
 public:
  MessageRecorder() {
    Application->SetMessageBoxHookForTesting([this](const TMessageBoxRecord& box) { boxes.push_back(box); });
  }
  ~MessageRecorder() { Application->SetMessageBoxHookForTesting({}); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  std::vector<TMessageBoxRecord> boxes;
};

// The widget as it paints itself now, at one image pixel per widget pixel.
inline QImage Rendering(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Whether every pixel of rect in image has colour (within one step per channel).
inline bool AllPixels(const QImage& image, const QRect& rect, QColor colour) {
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) > 1 || std::abs(c.green() - colour.green()) > 1 ||
          std::abs(c.blue() - colour.blue()) > 1)
        return false;
    }
  return true;
}

}  // namespace gp::ui
