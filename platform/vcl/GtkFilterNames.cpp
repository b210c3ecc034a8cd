#include "platform/vcl/GtkFilterNames.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace {

struct LibraryCloser {
  void operator()(void* library) const { dlclose(library); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// The GTK and GObject entry points used, looked up in the GTK that Qt's theme has loaded: the
// window links no GTK and loads none for this.
struct GtkCalls {
  LibraryHandle library;
  decltype(&gdk_display_get_default) displayDefault = nullptr;
  decltype(&g_type_class_ref) classRef = nullptr;
  decltype(&g_signal_lookup) signalLookup = nullptr;
  decltype(&g_signal_add_emission_hook) addEmissionHook = nullptr;
  decltype(&g_type_check_instance_is_a) isA = nullptr;
  decltype(&g_object_ref) ref = nullptr;
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_slist_free) slistFree = nullptr;
  decltype(&gtk_widget_get_type) widgetType = nullptr;
  decltype(&gtk_file_chooser_get_type) chooserType = nullptr;
  decltype(&gtk_file_chooser_list_filters) listFilters = nullptr;
  decltype(&gtk_file_chooser_get_filter) getFilter = nullptr;
  decltype(&gtk_file_chooser_set_filter) setFilter = nullptr;
  decltype(&gtk_file_chooser_add_filter) addFilter = nullptr;
  decltype(&gtk_file_chooser_remove_filter) removeFilter = nullptr;
  decltype(&gtk_file_filter_get_name) filterName = nullptr;
  decltype(&gtk_file_filter_set_name) setFilterName = nullptr;

  template <class F>
  bool Find(F& entry, const char* name) {
    entry = reinterpret_cast<F>(dlsym(library.get(), name));
    return entry != nullptr;
  }

  // Null unless GTK is loaded, initialised on a display, and has every entry point.
  static std::unique_ptr<GtkCalls> Bind() {
    auto gtk = std::make_unique<GtkCalls>();
    gtk->library.reset(dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD));
    if (!gtk->library) return nullptr;
    const bool found =
        gtk->Find(gtk->displayDefault, "gdk_display_get_default") && gtk->Find(gtk->classRef, "g_type_class_ref") &&
        gtk->Find(gtk->signalLookup, "g_signal_lookup") &&
        gtk->Find(gtk->addEmissionHook, "g_signal_add_emission_hook") &&
        gtk->Find(gtk->isA, "g_type_check_instance_is_a") && gtk->Find(gtk->ref, "g_object_ref") &&
        gtk->Find(gtk->unref, "g_object_unref") && gtk->Find(gtk->slistFree, "g_slist_free") &&
        gtk->Find(gtk->widgetType, "gtk_widget_get_type") && gtk->Find(gtk->chooserType, "gtk_file_chooser_get_type") &&
        gtk->Find(gtk->listFilters, "gtk_file_chooser_list_filters") &&
        gtk->Find(gtk->getFilter, "gtk_file_chooser_get_filter") &&
        gtk->Find(gtk->setFilter, "gtk_file_chooser_set_filter") &&
        gtk->Find(gtk->addFilter, "gtk_file_chooser_add_filter") &&
        gtk->Find(gtk->removeFilter, "gtk_file_chooser_remove_filter") &&
        gtk->Find(gtk->filterName, "gtk_file_filter_get_name") &&
        gtk->Find(gtk->setFilterName, "gtk_file_filter_set_name");
    if (!found || gtk->displayDefault() == nullptr) return nullptr;
    return gtk;
  }
};

// Everything here runs on the user-interface thread, where Qt and GTK both live.
struct HookState {
  std::unique_ptr<GtkCalls> gtk;
  bool hooked = false;
  std::vector<std::string> descriptions;  // empty while no dialog of ours runs
};

HookState& State() {
  static HookState state;
  return state;
}

// Renames only the filters the helper made from our descriptions: as many, in the same order,
// each named by a leading part of its description.
void NameFilters(GtkFileChooser* chooser, const GtkCalls& gtk, const std::vector<std::string>& descriptions) {
  std::vector<GtkFileFilter*> filters;
  GSList* listed = gtk.listFilters(chooser);
  for (GSList* item = listed; item != nullptr; item = item->next)
    filters.push_back(static_cast<GtkFileFilter*>(item->data));
  gtk.slistFree(listed);
  if (filters.size() != descriptions.size()) return;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const char* name = gtk.filterName(filters[i]);
    if (name == nullptr || !descriptions[i].starts_with(name)) return;
  }
  // The chooser's filter list copies each name when the filter is added: take them out and
  // put them back renamed, keeping the objects and the current choice.
  GtkFileFilter* current = gtk.getFilter(chooser);
  for (GtkFileFilter* filter : filters) {
    gtk.ref(filter);
    gtk.removeFilter(chooser, filter);
  }
  for (std::size_t i = 0; i < filters.size(); ++i) {
    gtk.setFilterName(filters[i], descriptions[i].c_str());
    gtk.addFilter(chooser, filters[i]);
    gtk.unref(filters[i]);
  }
  if (current != nullptr) gtk.setFilter(chooser, current);
}

gboolean OnWidgetShown(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  HookState& state = State();
  if (count == 0 || state.descriptions.empty()) return TRUE;
  auto* instance = static_cast<GTypeInstance*>(values[0].data[0].v_pointer);
  if (instance != nullptr && state.gtk->isA(instance, state.gtk->chooserType()))
    NameFilters(reinterpret_cast<GtkFileChooser*>(instance), *state.gtk, state.descriptions);
  return TRUE;  // stays installed
}

}  // namespace

GtkFilterNames::GtkFilterNames(std::vector<std::string> descriptions) {
  HookState& state = State();
  if (!state.hooked) {
    state.gtk = GtkCalls::Bind();
    if (!state.gtk) return;
    // The widget class stays referenced for the process: GTK's classes are never freed anyway.
    state.gtk->classRef(state.gtk->widgetType());
    const guint shown = state.gtk->signalLookup("show", state.gtk->widgetType());
    if (shown == 0) {
      state.gtk.reset();
      return;
    }
    state.gtk->addEmissionHook(shown, 0, OnWidgetShown, nullptr, nullptr);
    state.hooked = true;
  }
  state.descriptions = std::move(descriptions);
}

GtkFilterNames::~GtkFilterNames() { State().descriptions.clear(); }
