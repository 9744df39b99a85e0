// A tiny window whose button can be dragged, offering the URIs given on the command line as
// text/uri-list: a file manager in miniature, for the drop tests. It sits at (700, 100).
#include <gtk/gtk.h>

namespace {

char** dragged_uris = nullptr;

void give_uris(GtkWidget* /*button*/, GdkDragContext* /*context*/, GtkSelectionData* data,
               guint /*info*/, guint /*time*/, gpointer /*user_data*/) {
  gtk_selection_data_set_uris(data, dragged_uris);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  dragged_uris = argv + 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_move(GTK_WINDOW(window), 700, 100);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget* button = gtk_button_new_with_label("drag me");
  const GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(give_uris), nullptr);
  gtk_container_add(GTK_CONTAINER(window), button);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
