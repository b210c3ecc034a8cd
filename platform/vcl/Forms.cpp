/*
 * Carries a program's forms over Qt from start-up to release. Initialize comes first, since
 * widgets need Qt's application object; each form created is then adopted, which runs its
 * OnCreate, and Run shows the first one and blocks in the event loop. Closing the main form leads
 * to Terminate, which ends that loop, and Run finishes by releasing everything. What a handler run
 * through CallHandler throws ends up in a message box.
 */
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>
#include <stdexcept>
#include <utility>

#include "platform/vcl/QtInterop.h"
#include "platform/windows/Ole32.h"

void CallHandler(const TNotifyEvent& handler, TObject* sender) {
  if (!handler) return;
  try {
    handler(sender);
  } catch (...) {
    Application->HandleException(std::current_exception());
  }
}

TForm::TForm() : TWinControl(nullptr, std::make_unique<QWidget>(), false) {}

TForm::~TForm() = default;

std::string TForm::Caption() const { return FromQString(Widget()->windowTitle()); }
void TForm::SetCaption(const std::string& caption) { Widget()->setWindowTitle(ToQString(caption)); }

void TForm::SetClientSize(int width, int height) {
  Widget()->resize(width, height);
  AlignControls();
}

void TForm::SetColor(TColor color) {
  QPalette palette = Widget()->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  Widget()->setPalette(palette);
  Widget()->setAutoFillBackground(true);
}

void TForm::Show() { Widget()->show(); }
void TForm::Close() { Widget()->close(); }

void TForm::DoCreate() {
  std::vector<QWidget*> chain;
  CollectTabStops(chain);
  // Qt links tab stops in pairs: a chain A, B, C becomes A to B, then B to C. Starting at 1 leaves
  // an empty or single-entry chain alone.
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
  CallHandler(OnCreate, this);
}

void TForm::WidgetClosing() {
  if (Application->MainForm() == this) Application->Terminate();
}

// Created while the program starts, on the main thread, which it makes a single-threaded OLE
// apartment for the program's life, as the library's application object does.
TApplication::TApplication() { OleInitialize(nullptr); }

// Normally Run has released everything; Qt must not be torn down during static destruction.
TApplication::~TApplication() { OleUninitialize(); }

void TApplication::Initialize(int& argc, char** argv) {
  terminated_ = false;
  if (QCoreApplication::instance()) return;
  argc_ = argc;
  // QApplication keeps a reference to the count, so it gets the member rather than the caller's
  // variable.
  qtApplication_ = std::make_unique<QApplication>(argc_, argv);
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
  TForm* created = form.get();
  forms_.push_back(std::move(form));
  // OnCreate runs before mainForm_ is set: while the first form is being created, MainForm() is
  // still null and closing that form does not terminate.
  created->DoCreate();
  if (!mainForm_) mainForm_ = created;
}

void TApplication::Run() {
  if (mainForm_ && !terminated_) {
    mainForm_->Show();
    QApplication::exec();
  }
  Finalize();
}

void TApplication::Terminate() {
  terminated_ = true;
  // exit has no effect before the event loop runs; a Terminate during form creation works through
  // terminated_, which makes Run skip the loop.
  QCoreApplication::exit(0);
}

void TApplication::Finalize() {
  // The forms' widgets must be gone before the QApplication they depend on is destroyed.
  mainForm_ = nullptr;
  while (!forms_.empty()) forms_.pop_back();
  qtApplication_.reset();
}

std::string TApplication::Title() const {
  return FromQString(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

void TApplication::HandleException(std::exception_ptr exception) {
  std::string message;
  try {
    std::rethrow_exception(std::move(exception));
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown exception";
  }
  // "Disk full" gains a full stop, "Done!" does not, as '!' sorts below '.'. The cast makes UTF-8
  // bytes above 0x7F count as high where char is signed.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  MessageBox(message, Title(), TMsgIcon::Error);
}

void TApplication::MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) {
  if (messageBoxHook_) {
    messageBoxHook_({caption, text, icon});
    return;
  }
  QMessageBox box(icon == TMsgIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, ToQString(caption),
                  ToQString(text), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

void TApplication::SetMessageBoxHookForTesting(std::function<void(const TMessageBoxRecord&)> hook) {
  messageBoxHook_ = std::move(hook);
}

namespace {
TApplication& TheApplication() {
  static TApplication application;
  return application;
}
}  // namespace

TApplication* const Application = &TheApplication();
