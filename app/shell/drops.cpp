#include "shell/drops.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/uri_list.hpp"

namespace skyloom::app {

namespace {

struct Drops {
  std::shared_ptr<PageLink> page;
  // The drag whose paths are kept: the view asks for the data as soon as a drag enters,
  // long before (and often without) a drop.
  GdkDragContext* drag = nullptr;
  std::vector<std::string> paths;
  bool drop_waits_for_data = false;

  void keep(GdkDragContext* context, std::vector<std::string> dropped) {
    if (drag != context) {
      if (drag != nullptr)
        g_object_unref(drag);
      drag = static_cast<GdkDragContext*>(g_object_ref(context));
    }
    paths = std::move(dropped);
  }
};

GdkAtom uri_list() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_uri_list(GdkDragContext* context) {
  for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list())
      return true;
  }
  return false;
}

// A drop without a single local path (a web link, the page's own logo) is no file drop: it is
// refused, so it neither reaches the page nor clears the files already chosen there.
void deliver(Drops& drops, GdkDragContext* context, guint time) {
  drops.drop_waits_for_data = false;
  if (drops.paths.empty()) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return;
  }
  emit_event(drops.page, file_drop_event, nlohmann::json(drops.paths));
  gtk_drag_finish(context, TRUE, FALSE, time);
}

void on_data(GtkWidget* /*view*/, GdkDragContext* context, gint /*x*/, gint /*y*/,
             GtkSelectionData* data, guint /*info*/, guint time, gpointer user_data) {
  auto& drops = *static_cast<Drops*>(user_data);
  if (gtk_selection_data_get_target(data) != uri_list())
    return;
  gchar** uris = gtk_selection_data_get_uris(data);
  drops.keep(context, paths_from_uris(uris));
  g_strfreev(uris);
  if (drops.drop_waits_for_data)
    deliver(drops, context, time);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint /*x*/, gint /*y*/, guint time,
                 gpointer user_data) {
  auto& drops = *static_cast<Drops*>(user_data);
  if (!offers_uri_list(context))
    return FALSE;
  // Handled here and never by the view: a dropped file must not be opened in it.
  if (drops.drag == context) {
    deliver(drops, context, time);
  } else {
    drops.drop_waits_for_data = true;
    gtk_drag_get_data(view, context, uri_list(), time);
  }
  return TRUE;
}

}  // namespace

void connect_drops(WebKitWebView* view, std::shared_ptr<PageLink> page) {
  auto* drops = new Drops;
  drops->page = std::move(page);
  g_object_set_data_full(G_OBJECT(view), "skyloom-drops", drops, [](gpointer data) {
    auto* dropped = static_cast<Drops*>(data);
    if (dropped->drag != nullptr)
      g_object_unref(dropped->drag);
    delete dropped;
  });
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), drops);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drops);
}

}  // namespace skyloom::app
