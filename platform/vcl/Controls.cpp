/*
 * Places Qt widgets by alignment and anchors, and keeps a tree of controls beside Qt's own widget
 * tree. A size change, whether from SetBounds or from a Qt resize event, reaches AlignControls,
 * which places the children through PlaceWidget, and that aligns their children in turn.
 * PlaceWidget leaves the remembered edge distances alone, so repeated resizes still measure from
 * the last SetBounds or SetAnchors. Children are held as plain pointers and take themselves off
 * the parent's list when destroyed, so a parent control must outlive its children.
 */
#include "platform/vcl/Controls.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>

#include "platform/vcl/QtInterop.h"

// The widget, unless Qt deleted it first along with a parent widget.
struct TControl::WidgetOwner {
  QPointer<QWidget> widget;
  // The pointer turns null when Qt deletes the widget, so nothing is deleted twice.
  ~WidgetOwner() { delete widget.data(); }
};

TControl::TControl(TWinControl* parent, std::unique_ptr<QWidget> widget)
    : owner_(std::make_unique<WidgetOwner>()), parent_(parent) {
  owner_->widget = widget.release();
  if (parent_) {
    owner_->widget->setParent(parent_->Widget());
    parent_->children_.push_back(this);
  }
}

TControl::~TControl() {
  if (parent_) std::erase(parent_->children_, this);
}

QWidget* TControl::Widget() const { return owner_->widget.data(); }

int TControl::Left() const { return Widget()->x(); }
int TControl::Top() const { return Widget()->y(); }
int TControl::Width() const { return Widget()->width(); }
int TControl::Height() const { return Widget()->height(); }

void TControl::SetBounds(int left, int top, int width, int height) {
  // Placed first, since the distances are read back from the widget. An aligned control is then
  // put back in its slot by the parent; with alTop only the height asked for lasts.
  PlaceWidget(left, top, width, height);
  RememberAnchorDistances();
  if (parent_ && align_ != alNone) parent_->AlignControls();
}

void TControl::PlaceWidget(int left, int top, int width, int height) {
  Widget()->setGeometry(left, top, std::max(width, 0), std::max(height, 0));
  // Hidden widgets get their resize event only when shown; the children must follow now.
  if (auto* self = dynamic_cast<TWinControl*>(this)) self->AlignControls();
}

void TControl::RememberAnchorDistances() {
  if (!parent_) return;
  rightDistance_ = parent_->ClientWidth() - (Left() + Width());
  bottomDistance_ = parent_->ClientHeight() - (Top() + Height());
}

void TControl::SetAlign(TAlign align) {
  align_ = align;
  if (parent_) parent_->AlignControls();
}

void TControl::SetAnchors(TAnchors anchors) {
  anchors_ = anchors;
  RememberAnchorDistances();
}

void TControl::SetFont(const TFont& font) { Widget()->setFont(ToQFont(font)); }

// Forwards the widget's resizes (the user's or the window manager's) and its closing.
class TWinControl::EventWatcher : public QObject {
 public:
  explicit EventWatcher(TWinControl& control) : control_(control) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) control_.AlignControls();
    if (event->type() == QEvent::Close) control_.WidgetClosing();
    // The filter only listens: the base result lets the widget handle the event too.
    return QObject::eventFilter(watched, event);
  }

 private:
  TWinControl& control_;
};

TWinControl::TWinControl(TWinControl* parent, std::unique_ptr<QWidget> widget, bool tabStop)
    : TControl(parent, std::move(widget)), watcher_(std::make_unique<EventWatcher>(*this)), tabStop_(tabStop) {
  // The base constructor has already put this control on the parent's list, so the count includes
  // it and 1 comes off: the third windowed child gets 2.
  if (parent) {
    // As in the library, a new control goes last in its parent's tab order.
    tabOrder_ = static_cast<int>(std::count_if(parent->children_.begin(), parent->children_.end(),
                                               [](TControl* c) { return dynamic_cast<TWinControl*>(c); })) -
                1;
  }
  Widget()->installEventFilter(watcher_.get());
  SetTabStop(tabStop);
}

TWinControl::~TWinControl() {
  // The watcher is destroyed before the base class deletes the widget, so it is detached here; the
  // widget may already be gone.
  if (QWidget* widget = Widget()) widget->removeEventFilter(watcher_.get());
}

void TWinControl::SetTabOrder(int order) { tabOrder_ = order; }

void TWinControl::SetTabStop(bool tabStop) {
  tabStop_ = tabStop;
  if (Widget()->focusPolicy() == Qt::NoFocus) return;  // a container never takes the focus
  // Without a tab stop the control can still be focused by a click.
  Widget()->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

int TWinControl::ClientWidth() const { return Widget()->width(); }
int TWinControl::ClientHeight() const { return Widget()->height(); }

namespace {
// One axis of an anchored child: anchored to the far edge it keeps its distance to that edge,
// moving when anchored to that edge alone and stretching when anchored to both.
void FollowFarEdge(bool nearAnchor, bool farAnchor, int farEdge, int& position, int& size) {
  // A child at 300, 80 wide, in a parent 400 wide has distance 20. When the parent grows to 500
  // the far edge is 480: anchored right alone it moves to 400, anchored to both it becomes 180
  // wide.
  if (!farAnchor) return;
  if (nearAnchor)
    size = farEdge - position;
  else
    position = farEdge - size;
}
}  // namespace

void TWinControl::AlignControls() {
  const QRect client = Widget()->rect();
  int top = client.top();
  // QRect's bottom is the last row inside, hence the 1.
  int bottom = client.bottom() + 1;
  for (TControl* child : children_) {
    if (child->align_ != alTop) continue;
    child->PlaceWidget(client.left(), top, client.width(), child->Height());
    top += child->Height();
  }
  for (TControl* child : children_) {
    if (child->align_ != alBottom) continue;
    bottom -= child->Height();
    child->PlaceWidget(client.left(), bottom, client.width(), child->Height());
  }
  // Runs last because alClient takes what the bars leave: 300 high with 30 on top and 20 below
  // gives 250, starting at row 30.
  for (TControl* child : children_) {
    if (child->align_ == alClient) child->PlaceWidget(client.left(), top, client.width(), std::max(bottom - top, 0));
    if (child->align_ != alNone) continue;
    int left = child->Left();
    int width = child->Width();
    int childTop = child->Top();
    int height = child->Height();
    FollowFarEdge(child->anchors_ & akLeft, child->anchors_ & akRight, client.width() - child->rightDistance_, left,
                  width);
    FollowFarEdge(child->anchors_ & akTop, child->anchors_ & akBottom, client.height() - child->bottomDistance_,
                  childTop, height);
    child->PlaceWidget(left, childTop, width, height);
  }
}

void TWinControl::CollectTabStops(std::vector<QWidget*>& chain) const {
  std::vector<TWinControl*> windowed;
  for (TControl* child : children_)
    if (auto* control = dynamic_cast<TWinControl*>(child)) windowed.push_back(control);
  // SetTabOrder does not renumber siblings, so orders can be equal; those controls keep their
  // creation order.
  std::stable_sort(windowed.begin(), windowed.end(),
                   [](const TWinControl* a, const TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
  for (TWinControl* control : windowed) {
    // A control that is no tab stop itself is still searched for stops inside it.
    if (control->tabStop_ && control->Widget()->focusPolicy() != Qt::NoFocus) chain.push_back(control->Widget());
    control->CollectTabStops(chain);
  }
}
