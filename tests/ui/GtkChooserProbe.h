// Reads and drives the GTK file chooser that Qt's GTK 3 theme shows, on the GTK side (kept apart
// from the window's headers, whose Windows names clash with GLib's).
#pragma once

#include <QStringList>
#include <set>
#include <vector>

namespace gp::ui {

// What the GTK dialog showed while it was up.
struct GtkChooserSeen {
  int choosers = 0;        // visible file choosers among GTK's windows
  QStringList comboTexts;  // the rows of the filter list as drawn
  int comboActive = -1;
  QStringList filterNames;  // the chooser's filter objects
  int currentFilter = -1;
  std::vector<std::set<QString>> passed;  // per filter, the names of probeNames it lets through
};

// Reads the visible file chooser into seen (choosers stays 0 when there is none).
void ReadGtkChooser(const QStringList& probeNames, GtkChooserSeen& seen);
// Opens folder in the chooser with its filter number index chosen; false without a chooser.
bool ShowFolderUnderFilter(const QString& folder, int index);
// The names the chooser's file list shows now.
std::set<QString> ListedNames();
// Selects path and presses the dialog's default (Open) button, or cancels when path is empty.
void AnswerGtkChooser(const QString& path);

}  // namespace gp::ui
