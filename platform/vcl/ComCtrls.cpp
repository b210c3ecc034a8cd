#include "platform/vcl/ComCtrls.h"

#include <QStatusBar>

TStatusBar::TStatusBar(TWinControl* parent) : TWinControl(parent, std::make_unique<QStatusBar>(), false) {
  static_cast<QStatusBar&>(*Widget()).setSizeGripEnabled(true);
}
