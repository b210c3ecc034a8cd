// GTK first: Qt's headers define "signals", a name GLib's structures use.
#include <gtk/gtk.h>

#include "tests/ui/GtkChooserProbe.h"

namespace gp::ui {
namespace {

void CollectCombos(GtkWidget* widget, std::vector<GtkComboBox*>& combos) {
  if (GTK_IS_COMBO_BOX(widget)) combos.push_back(GTK_COMBO_BOX(widget));
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { CollectCombos(child, *static_cast<std::vector<GtkComboBox*>*>(data)); },
        &combos);
}

}  // namespace

void ReadGtkChooserAndCancel(const QStringList& probeNames, GtkChooserSeen& seen) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WIDGET(item->data);
    if (!GTK_IS_FILE_CHOOSER(window) || !gtk_widget_get_visible(window)) continue;
    ++seen.choosers;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
    GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    int index = 0;
    for (GSList* f = filters; f != nullptr; f = f->next, ++index) {
      auto* filter = GTK_FILE_FILTER(f->data);
      seen.filterNames << QString::fromUtf8(gtk_file_filter_get_name(filter));
      if (filter == current) seen.currentFilter = index;
      std::set<QString> passed;
      for (const QString& name : probeNames) {
        const QByteArray utf8 = name.toUtf8();
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = utf8.constData();
        if (gtk_file_filter_filter(filter, &info)) passed.insert(name);
      }
      seen.listed.push_back(passed);
    }
    g_slist_free(filters);

    std::vector<GtkComboBox*> combos;
    CollectCombos(window, combos);
    for (GtkComboBox* combo : combos) {
      GtkTreeModel* model = gtk_combo_box_get_model(combo);
      if (model == nullptr || gtk_tree_model_iter_n_children(model, nullptr) == 0) continue;
      GtkTreeIter iter;
      for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
        gchar* text = nullptr;
        gtk_tree_model_get(model, &iter, 0, &text, -1);
        seen.comboTexts << QString::fromUtf8(text);
        g_free(text);
      }
      seen.comboActive = gtk_combo_box_get_active(combo);
    }
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
  }
  g_list_free(toplevels);
}


}  // namespace gp::ui
