// Conversions between the stand-in's own types and Qt's, for the stand-in's Qt sources only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>

#include "platform/vcl/ColorAndFont.h"

inline QString ToQString(const std::string& text) { return QString::fromStdString(text); }
inline std::string FromQString(const QString& text) { return text.toStdString(); }

// System colours resolve against the application's palette, so they follow the style.
QColor ToQColor(TColor color);
QFont ToQFont(const TFont& font);
