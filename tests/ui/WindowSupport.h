// The main window as the window tests start it, and what its Open dialog must offer.
#pragma once

#include <QStringList>
#include <QTest>

#include "app/Unit1.h"

namespace gp::ui {

// The four filter descriptions, exactly as the dialog must show them, in order.
inline const QStringList kFilterNames{"Video Files (*.avi;*.wmv)", "SVG Image Files (*.svg)",
                                      "PNG Image Files (*.png)", "JPEG Image Files (*.jpg;*.jpeg)"};

// Creates the main window as the entry point does and shows it; true once it is exposed.
inline bool StartMainWindow() {
  int argc = 0;
  Application->Initialize(argc, nullptr);
  Application->CreateForm(Form1);
  Form1->Show();
  return QTest::qWaitForWindowExposed(Form1->Widget());
}

}  // namespace gp::ui
