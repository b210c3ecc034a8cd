/*
 * Builds a panel on a QFrame; the cast holds because the constructor supplies one.
 */
#include "platform/vcl/ExtCtrls.h"

#include <QFrame>

TPanel::TPanel(TWinControl* parent) : TWinControl(parent, std::make_unique<QFrame>(), false) {
  auto& frame = static_cast<QFrame&>(*Widget());
  frame.setFrameStyle(QFrame::Panel | QFrame::Raised);
  frame.setLineWidth(1);
}
