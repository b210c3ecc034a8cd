// The component library's panel over a Qt frame.
#pragma once

#include "platform/vcl/Controls.h"

// A raised single bevel that holds other controls; shows no caption and takes no focus.
class TPanel : public TWinControl {
 public:
  explicit TPanel(TWinControl* parent);
};
