// The entry point: start the application object, create the main window, run until it closes.
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Unit1.h"
#include "base/Version.h"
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

constexpr char kUsage[] =
    "usage: glimmerpane [--help | --version] [Qt's options, such as -platform NAME]\n"
    "Shows the thumbnail the desktop shell would show for a file: pick it with Open, set the box\n"
    "and transparency. glimmerpane-thumb does the same on the command line.\n";

// Said without a display, before Qt reads the rest of the words.
bool AnsweredFromTheCommandLine(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("glimmerpane %s\n", gp::kVersion);
      return true;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (AnsweredFromTheCommandLine(argc, argv)) return 0;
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
