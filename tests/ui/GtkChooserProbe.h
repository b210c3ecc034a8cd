// Reads the GTK file chooser that Qt's GTK 3 theme shows, on the GTK side (kept apart from the
// window's headers, whose Windows names clash with GLib's).
#pragma once

#include <QStringList>
#include <set>
#include <vector>

namespace gp::ui {

// What the GTK dialog showed while it was up.
struct GtkChooserSeen {
  int choosers = 0;
  QStringList comboTexts;  // the rows of the filter list as drawn
  int comboActive = -1;
  QStringList filterNames;  // the chooser's filter objects
  int currentFilter = -1;
  std::vector<std::set<QString>> listed;  // per filter, the names of probeNames it lets through
};

// Reads every visible file chooser among GTK's windows into seen, then cancels it.
void ReadGtkChooserAndCancel(const QStringList& probeNames, GtkChooserSeen& seen);

}  // namespace gp::ui
