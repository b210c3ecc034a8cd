// Filter names on the GTK 3 file chooser that Qt's GTK platform theme shows for a file dialog.
// Qt's GTK helper names each filter by its text up to the first "(", so "Video Files
// (*.avi;*.wmv)" would show as "Video Files". While a GtkFilterNames lives, a GTK file chooser
// being shown gets its filters named by the descriptions, in order, each filter object kept
// (Qt maps the chosen one back by it). Without GTK loaded and initialised in the process (any
// other platform theme) it does nothing, and it never loads GTK itself.
#pragma once

#include <string>
#include <vector>

class GtkFilterNames {
 public:
  explicit GtkFilterNames(std::vector<std::string> descriptions);
  ~GtkFilterNames();
  GtkFilterNames(const GtkFilterNames&) = delete;
  GtkFilterNames& operator=(const GtkFilterNames&) = delete;
};
