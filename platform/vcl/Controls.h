// The component library's control classes over Qt widgets: placement in 96-DPI pixels (Qt's
// high-DPI scaling maps them to the monitor), alignment, anchors, tab order and fonts.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/ColorAndFont.h"

class QWidget;

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TAlign { alNone, alTop, alBottom, alClient };

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

class TWinControl;

class TControl : public TObject {
 public:
  ~TControl() override;

  // The Qt widget behind the control; it lives as long as the control.
  QWidget* Widget() const;
  TWinControl* Parent() const { return parent_; }

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors anchors);

  void SetFont(const TFont& font);

 protected:
  // Takes the widget and puts it on parent (nullptr for a window).
  TControl(TWinControl* parent, std::unique_ptr<QWidget> widget);

 private:
  friend class TWinControl;
  // Moves the widget without touching the remembered anchor distances.
  void PlaceWidget(int left, int top, int width, int height);
  void RememberAnchorDistances();

  struct WidgetOwner;
  std::unique_ptr<WidgetOwner> owner_;
  TWinControl* parent_;
  TAlign align_ = alNone;
  TAnchors anchors_ = akLeft | akTop;
  int rightDistance_ = 0;   // from the control's right side to the parent's right edge
  int bottomDistance_ = 0;  // from the control's bottom to the parent's bottom edge
};

class TWinControl : public TControl {
 public:
  ~TWinControl() override;

  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int order);
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool tabStop);

  int ClientWidth() const;
  int ClientHeight() const;

  // Places aligned and anchored children in the current client area.
  void AlignControls();
  // Windowed children that are tab stops, in tab order, depth first.
  void CollectTabStops(std::vector<QWidget*>& chain) const;

 protected:
  TWinControl(TWinControl* parent, std::unique_ptr<QWidget> widget, bool tabStop);
  virtual void WidgetClosing() {}

 private:
  friend class TControl;
  class EventWatcher;
  std::unique_ptr<EventWatcher> watcher_;
  std::vector<TControl*> children_;
  int tabOrder_ = 0;
  bool tabStop_;
};
