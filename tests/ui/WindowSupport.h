// The main window as the window tests start it, and what its Open dialog must offer.
#pragma once

#include <QStringList>
#include <QTest>
#include <set>
#include <vector>

#include "app/Unit1.h"

namespace gp::ui {

// The four filter descriptions, exactly as the dialog must show them, in order.
inline const QStringList kFilterNames{"Video Files (*.avi;*.wmv)", "SVG Image Files (*.svg)", "PNG Image Files (*.png)",
                                      "JPEG Image Files (*.jpg;*.jpeg)"};

// Names of files of every kind the dialog offers, in mixed case, and two it does not.
inline const QStringList kProbeNames{"IMG_1.JPG", "b.jpeg", "c.PNG", "d.Svg", "e.MP4",
                                     "f.avi",     "g.WMV",  "h.txt", "i.bmp"};
// Which of them each entry lists, in the order of kFilterNames.
inline const std::vector<std::set<QString>> kPassedByFilter{
    {"e.MP4", "f.avi", "g.WMV"}, {"d.Svg"}, {"c.PNG"}, {"IMG_1.JPG", "b.jpeg"}};

// Creates the main window as the entry point does and shows it; true once it is exposed.
inline bool StartMainWindow() {
  int argc = 0;
  Application->Initialize(argc, nullptr);
  Application->CreateForm(Form1);
  Form1->Show();
  return QTest::qWaitForWindowExposed(Form1->Widget());
}

}  // namespace gp::ui
