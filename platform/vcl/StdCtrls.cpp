/*
 * Implements the label, button, edit and check box as thin wrappers around Qt widgets. Each
 * constructor hands its new widget to the base class and the accessors fetch it again through As,
 * so captions, text and check state live only in the Qt widget. Clicks on a button, whether by
 * mouse, keyboard or Click, arrive at Qt's clicked signal and from there at OnClick.
 */
#include "platform/vcl/StdCtrls.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtInterop.h"

namespace {
// The cast is unchecked: W must be the class the control's constructor created, or a base of it.
template <class W>
W& As(const TControl& control) {
  return static_cast<W&>(*control.Widget());
}

// In the library a focused button is clicked by Enter (either key) as well as by Space. Qt's
// button takes Enter only as a default button, and there is none here.
class FocusedEnterButton : public QPushButton {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return QPushButton::keyPressEvent(event);
    // Accepting the event keeps Enter from travelling on to the parent widget.
    event->accept();
    click();
  }
};
}  // namespace

TLabel::TLabel(TWinControl* parent) : TControl(parent, std::make_unique<QLabel>()) {}

std::string TLabel::Caption() const { return FromQString(As<QLabel>(*this).text()); }

void TLabel::SetCaption(const std::string& caption) {
  auto& label = As<QLabel>(*this);
  label.setText(ToQString(caption));
  // The hint depends on the text, so it is taken after setText.
  label.resize(label.sizeHint());
}

TButton::TButton(TWinControl* parent) : TWinControl(parent, std::make_unique<FocusedEnterButton>(), true) {
  auto& button = As<QPushButton>(*this);
  // No button is a default button, and the captions carry no accelerators.
  button.setAutoDefault(false);
  // OnClick is read at each click, so a handler assigned later still runs.
  QObject::connect(&button, &QPushButton::clicked, [this] { CallHandler(OnClick, this); });
}

std::string TButton::Caption() const { return FromQString(As<QPushButton>(*this).text()); }
void TButton::SetCaption(const std::string& caption) { As<QPushButton>(*this).setText(ToQString(caption)); }
void TButton::Click() { As<QPushButton>(*this).click(); }

TEdit::TEdit(TWinControl* parent) : TWinControl(parent, std::make_unique<QLineEdit>(), true) {
  // QLineEdit otherwise cuts text at 32767 characters.
  As<QLineEdit>(*this).setMaxLength(std::numeric_limits<int>::max());
}

std::string TEdit::Text() const { return FromQString(As<QLineEdit>(*this).text()); }
void TEdit::SetText(const std::string& text) { As<QLineEdit>(*this).setText(ToQString(text)); }

TCheckBox::TCheckBox(TWinControl* parent) : TWinControl(parent, std::make_unique<QCheckBox>(), true) {}

std::string TCheckBox::Caption() const { return FromQString(As<QCheckBox>(*this).text()); }
void TCheckBox::SetCaption(const std::string& caption) { As<QCheckBox>(*this).setText(ToQString(caption)); }
bool TCheckBox::Checked() const { return As<QCheckBox>(*this).isChecked(); }
void TCheckBox::SetChecked(bool checked) { As<QCheckBox>(*this).setChecked(checked); }
