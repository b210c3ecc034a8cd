#include "platform/vcl/ComCtrls.h"

#include <QLayout>
#include <QStatusBar>

TStatusBar::TStatusBar(TWinControl* parent) : TWinControl(parent, std::make_unique<QStatusBar>(), false) {
  auto& bar = static_cast<QStatusBar&>(*Widget());
  bar.setSizeGripEnabled(true);
  // Qt's layout would hold the bar at its style's taller minimum; the height is the layout's.
  if (QLayout* layout = bar.layout()) layout->setSizeConstraint(QLayout::SetNoConstraint);
  bar.setMinimumSize(0, 0);
}
