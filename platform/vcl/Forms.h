// The component library's form and application object over Qt.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

class QApplication;

// Runs an event handler. An exception that leaves it is shown by the application's default
// exception display and goes no further: Qt's event loop must never see it.
void CallHandler(const TNotifyEvent& handler, TObject* sender);

// A top-level window; its widget is the client area.
class TForm : public TWinControl {
 public:
  TForm();
  ~TForm() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  void SetClientSize(int width, int height);
  void SetColor(TColor color);

  TNotifyEvent OnCreate;

  void Show();
  // Closes the window; for the main form that ends the application.
  void Close();

  // Fixes the tab order and runs OnCreate; the application object calls it once, after the
  // constructor has built the layout.
  void DoCreate();

 protected:
  void WidgetClosing() override;
};

enum class TMsgIcon { None, Error };

// What a modal message box shows.
struct TMessageBoxRecord {
  std::string Caption;
  std::string Text;
  TMsgIcon Icon = TMsgIcon::None;
};

class TApplication : public TObject {
 public:
  TApplication();
  ~TApplication() override;

  // Starts Qt's application object unless one exists (a test's, say).
  void Initialize(int& argc, char** argv);
  // Qt's top-level window is always its own taskbar entry; kept for the entry point.
  bool MainFormOnTaskBar = false;

  // Creates a form of type T owned by the application and stores it in reference; the first
  // form created becomes the main form.
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>();
    reference = form.get();
    AdoptForm(std::move(form));
  }

  // Shows the main form and runs the event loop until the application terminates, then
  // releases the forms and the Qt application object Initialize made.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Releases every form, newest first, then Qt's application object if Initialize made it.
  void Finalize();

  TForm* MainForm() const { return mainForm_; }
  // The executable's file name without folder and extension, as the library derives it.
  std::string Title() const;

  // The default exception display: error icon, OK, the title as caption, the message with a
  // full stop appended unless it ends in a character at or below '.'.
  void HandleException(std::exception_ptr exception);
  // A modal box with an OK button only, owned by the active window.
  void MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon);

  // For tests: message boxes go to hook instead of the screen; an empty hook restores them.
  void SetMessageBoxHookForTesting(std::function<void(const TMessageBoxRecord&)> hook);

 private:
  void AdoptForm(std::unique_ptr<TForm> form);

  std::unique_ptr<QApplication> qtApplication_;
  int argc_ = 0;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  std::function<void(const TMessageBoxRecord&)> messageBoxHook_;
};

extern TApplication* const Application;
