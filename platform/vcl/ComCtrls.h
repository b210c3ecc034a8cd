// The component library's status bar over Qt's.
#pragma once

#include "platform/vcl/Controls.h"

// No panels; a size grip at the right end.
class TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TWinControl* parent);
};
