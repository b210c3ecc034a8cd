// The entry point: start the application object, create the main window, run until it closes.
#include <cstdio>
#include <cstdlib>

#include "app/Unit1.h"

namespace {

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
  Application->Initialize(argc, argv);
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
