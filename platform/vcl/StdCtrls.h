// The component library's standard controls over Qt widgets.
#pragma once

#include <string>

#include "platform/vcl/Controls.h"

// A caption that sizes itself to its text; never takes the focus.
class TLabel : public TControl {
 public:
  explicit TLabel(TWinControl* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
};

class TButton : public TWinControl {
 public:
  explicit TButton(TWinControl* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // Runs through CallHandler, so what it raises is shown, not propagated into Qt.
  TNotifyEvent OnClick;
  // Presses the button as a click would.
  void Click();
};

// Accepts any text: no character filter and no length limit.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TWinControl* parent);
  std::string Text() const;
  void SetText(const std::string& text);
};

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TWinControl* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  bool Checked() const;
  void SetChecked(bool checked);
};
