// The entry point: start the application object, create the main window, run until it closes.
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

#include "app/Unit1.h"
#include "service/ThumbnailService.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// Qt gives up with a fatal message (and an abort) when the display that DISPLAY names cannot be
// opened; end with its message and status 1 instead.
void EndOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (defaultHandler != nullptr) defaultHandler(type, context, message);
    return;
  }
  std::fprintf(stderr, "glimmerpane: %s\n", qPrintable(message));
  std::_Exit(1);
}

// Qt aborts when it cannot reach a display; say what is missing instead.
bool DisplayReachable() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!DisplayReachable()) {
    std::fputs("glimmerpane: no display found (set DISPLAY, or run under Xvfb)\n", stderr);
    return 1;
  }
  // The host loads the decoders while the window comes up.
  StartThumbnailHost();
  defaultHandler = qInstallMessageHandler(EndOnFatal);
  Application->Initialize(argc, argv);
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
