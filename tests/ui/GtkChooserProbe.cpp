/*
 * Finds the visible GTK file chooser among the process's toplevel windows and either reads its
 * filters, combo rows and listed files or drives it by filter, folder and selection. Each public
 * function looks the chooser up afresh, so nothing is kept between calls, and a call made while no
 * chooser is up ends before it touches one. Widgets inside the dialog are reached by walking its
 * container tree. Results leave as Qt types, which keeps GTK's types out of the header.
 */
#include "tests/ui/GtkChooserProbe.h"

// Qt's headers define "signals", a name GLib's structures use; nothing here uses Qt's.
#undef signals
#include <gtk/gtk.h>

namespace gp::ui {
namespace {

// Walks the tree depth first, a parent before its children, and appends to found without clearing
// it. T must be the C structure that belongs to type, since the cast rests on the run-time check
// against type alone.
template <class T>
void Collect(GtkWidget* widget, GType type, std::vector<T*>& found) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(reinterpret_cast<T*>(widget));
  if (!GTK_IS_CONTAINER(widget)) return;
  struct Search {
    GType type;
    std::vector<T*>* found;
  } search{type, &found};
  // Unlike gtk_container_foreach, forall also visits internal children, which composite widgets
  // may use for their parts. The callback captures nothing, as a C function pointer requires, so
  // its state travels through search, which outlives this synchronous call.
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        Collect(child, s->type, *s->found);
      },
      &search);
}

// With several visible choosers the last in the list wins; null means none is up. The widget is
// borrowed, not owned.
GtkWidget* ShownChooser() {
  GtkWidget* shown = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WIDGET(item->data);
    if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_visible(window)) shown = window;
  }
  // Only the list cells belong to the caller; the windows in them do not.
  g_list_free(toplevels);
  return shown;
}

// Keeps the chooser's own order, so a position here is the filter number that ReadGtkChooser
// reports and ShowFolderUnderFilter takes.
std::vector<GtkFileFilter*> Filters(GtkFileChooser* chooser) {
  std::vector<GtkFileFilter*> filters;
  GSList* listed = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = listed; f != nullptr; f = f->next) filters.push_back(GTK_FILE_FILTER(f->data));
  g_slist_free(listed);
  return filters;
}

// Lets GTK judge the name itself. The info borrows the bytes of utf8, which therefore has to live
// until the call returns.
bool Passes(GtkFileFilter* filter, const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = utf8.constData();
  return gtk_file_filter_filter(filter, &info);
}

}  // namespace

// Appends to the lists in seen, so each reading needs a fresh GtkChooserSeen.
void ReadGtkChooser(const QStringList& probeNames, GtkChooserSeen& seen) {
  GtkWidget* window = ShownChooser();
  if (window == nullptr) return;
  seen.choosers = 1;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
  GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
  const std::vector<GtkFileFilter*> filters = Filters(chooser);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    seen.filterNames << QString::fromUtf8(gtk_file_filter_get_name(filters[i]));
    if (filters[i] == current) seen.currentFilter = static_cast<int>(i);
    std::set<QString> passed;
    for (const QString& name : probeNames)
      if (Passes(filters[i], name)) passed.insert(name);
    seen.passed.push_back(passed);
  }
  std::vector<GtkComboBox*> combos;
  Collect(window, GTK_TYPE_COMBO_BOX, combos);
  for (GtkComboBox* combo : combos) {
    GtkTreeModel* model = gtk_combo_box_get_model(combo);
    // A combo without rows is passed over, so it cannot overwrite comboActive.
    if (model == nullptr || gtk_tree_model_iter_n_children(model, nullptr) == 0) continue;
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
      gchar* text = nullptr;
      // The model hands out a copy of the string, hence the g_free below.
      gtk_tree_model_get(model, &iter, 0, &text, -1);
      seen.comboTexts << QString::fromUtf8(text);
      g_free(text);
    }
    seen.comboActive = gtk_combo_box_get_active(combo);
  }
}

bool ShowFolderUnderFilter(const QString& folder, int index) {
  GtkWidget* window = ShownChooser();
  if (window == nullptr) return false;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
  const std::vector<GtkFileFilter*> filters = Filters(chooser);
  if (index < 0 || static_cast<std::size_t>(index) >= filters.size()) return false;
  gtk_file_chooser_set_filter(chooser, filters[static_cast<std::size_t>(index)]);
  // Its answer says nothing: the folder loads in the background.
  gtk_file_chooser_set_current_folder(chooser, folder.toUtf8().constData());
  return true;
}

std::set<QString> ListedNames() {
  std::set<QString> names;
  GtkWidget* window = ShownChooser();
  if (window == nullptr) return names;
  std::vector<GtkTreeView*> views;
  Collect(window, GTK_TYPE_TREE_VIEW, views);
  for (GtkTreeView* view : views) {
    // The file list is the view whose rows carry the file itself, in a column of its own.
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    if (model == nullptr) continue;
    int fileColumn = -1;
    for (int c = 0; c < gtk_tree_model_get_n_columns(model) && fileColumn < 0; ++c)
      if (gtk_tree_model_get_column_type(model, c) == G_TYPE_FILE) fileColumn = c;
    if (fileColumn < 0) continue;
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
      GFile* file = nullptr;
      gtk_tree_model_get(model, &iter, fileColumn, &file, -1);
      // A row may carry no file yet; a non-null one comes with a reference that is dropped below.
      if (file == nullptr) continue;
      gchar* name = g_file_get_basename(file);
      names.insert(QString::fromUtf8(name));
      g_free(name);
      g_object_unref(file);
    }
  }
  return names;
}

void AnswerGtkChooser(const QString& path) {
  GtkWidget* window = ShownChooser();
  if (window == nullptr) return;
  if (path.isEmpty()) return gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
  gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(window), path.toUtf8().constData());
  // The dialog's default button is its Open button, as Enter would press it.
  gtk_window_activate_default(GTK_WINDOW(window));
}

}  // namespace gp::ui
