#include "shell/desktop.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/arguments.hpp"
#include "shell/app_info.hpp"

#if !GLIB_CHECK_VERSION(2, 74, 0)
#define G_APPLICATION_DEFAULT_FLAGS G_APPLICATION_FLAGS_NONE
#endif

namespace skyloom::app {

namespace {

// A later notification replaces the earlier one instead of piling up.
constexpr const char* notification_id = "transfer";

// The notification servers that GLib may hand a notification to: the first when its name has an
// owner, the second otherwise.
constexpr const char* gtk_notifications = "org.gtk.Notifications";
constexpr const char* freedesktop_notifications = "org.freedesktop.Notifications";
constexpr int bus_timeout_ms = 2000;

struct Notification {
  GApplication* application;
  std::string title;
  std::string body;
  std::optional<std::string> folder;  // a completed receive's folder, offered to open
  std::unique_ptr<PendingReply> reply;
};

// The main window, which a click on a notification brings forward.
GtkWindow* main_window = nullptr;

void present_window() {
  if (main_window != nullptr)
    gtk_window_present(main_window);
}

void focus_window(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer /*data*/) {
  present_window();
}

// Only folders, as for the page's Open folder: a file's handler could run it.
void open_folder(GSimpleAction* /*action*/, GVariant* parameter, gpointer /*data*/) {
  const gchar* path = g_variant_get_string(parameter, nullptr);
  GFile* folder = g_file_new_for_path(path);
  if (g_path_is_absolute(path) &&
      g_file_query_file_type(folder, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
    char* uri = g_file_get_uri(folder);
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(main_window, uri, GDK_CURRENT_TIME, &error)) {
      std::fprintf(stderr, "Could not open the folder %s: %s\n", path, error->message);
      g_error_free(error);
    }
    g_free(uri);
  }
  g_object_unref(folder);
}

constexpr GActionEntry notification_actions[] = {
    {"focus", focus_window, nullptr, nullptr, nullptr, {}},
    {"open-folder", open_folder, "s", nullptr, nullptr, {}},
};

bool program_has_focus() {
  GList* windows = gtk_window_list_toplevels();
  bool focused = false;
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (gtk_window_is_active(GTK_WINDOW(it->data)))
      focused = true;
  }
  g_list_free(windows);
  return focused;
}

void send(std::unique_ptr<Notification> pending, bool body_is_markup) {
  GNotification* notification = g_notification_new(pending->title.c_str());
  if (!pending->body.empty()) {
    // The body carries names that come from the peer: a server that reads markup must show
    // them as they are, never as formatting or links.
    gchar* body = body_is_markup ? g_markup_escape_text(pending->body.c_str(), -1)
                                 : g_strdup(pending->body.c_str());
    g_notification_set_body(notification, body);
    g_free(body);
  }
  // The icon under the application's id, and under the name older installations have.
  const char* icon_names[] = {app_dbus_id, app_id};
  GIcon* icon = g_themed_icon_new_from_names(const_cast<char**>(icon_names), 2);
  g_notification_set_icon(notification, icon);
  g_notification_set_default_action(notification, "app.focus");
  if (pending->folder) {
    g_notification_add_button_with_target_value(notification, "Open folder", "app.open-folder",
                                                g_variant_new_string(pending->folder->c_str()));
  }
  g_object_unref(icon);
  g_application_send_notification(pending->application, notification_id, notification);
  g_object_unref(notification);
  pending->reply->resolve(true);
}

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Notification> pending(static_cast<Notification*>(data));
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  // No server answered: the notification would reach nobody.
  if (answer == nullptr)
    return pending->reply->resolve(false);
  bool markup = false;
  {
    const gchar** capabilities = nullptr;
    g_variant_get(answer, "(^a&s)", &capabilities);
    for (const gchar** it = capabilities; it != nullptr && *it != nullptr; ++it) {
      if (std::string_view(*it) == "body-markup")
        markup = true;
    }
    g_free(capabilities);
    g_variant_unref(answer);
  }
  send(std::move(pending), markup);
}

void on_gtk_server(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Notification> pending(static_cast<Notification*>(data));
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  gboolean owned = FALSE;
  if (answer != nullptr) {
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
  }
  // That server takes plain text.
  if (owned)
    return send(std::move(pending), false);
  g_dbus_connection_call(G_DBUS_CONNECTION(bus), freedesktop_notifications,
                         "/org/freedesktop/Notifications", freedesktop_notifications,
                         "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                         bus_timeout_ms, nullptr, on_capabilities, pending.release());
}

}  // namespace

bool register_application() {
  // Unique on the session bus: GNOME's notification server reaches a notification's actions
  // only through the application's id, and a second start brings the first window forward.
  GtkApplication* application = gtk_application_new(app_dbus_id, G_APPLICATION_DEFAULT_FLAGS);
  g_action_map_add_action_entries(G_ACTION_MAP(application), notification_actions,
                                  G_N_ELEMENTS(notification_actions), nullptr);
  // A second start asks this one to activate.
  g_signal_connect(application, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer) { present_window(); }), nullptr);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    std::fprintf(stderr, "desktop notifications are off: %s\n", error->message);
    g_error_free(error);
    return true;
  }
  if (g_application_get_is_remote(G_APPLICATION(application))) {
    g_application_activate(G_APPLICATION(application));
    // The request is on its way before this start ends.
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(G_APPLICATION(application)),
                                 nullptr, nullptr);
    return false;
  }
  // Stays the process's default application until the process ends.
  return true;
}

void adopt_window(GtkWindow* window) {
  main_window = window;
  g_signal_connect(window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer) { main_window = nullptr; }), nullptr);
  // The window then carries the application's id (_GTK_APPLICATION_ID on X11, the gtk-shell
  // properties under Wayland), as the desktop entry and the notifications do.
  GApplication* application = g_application_get_default();
  if (application != nullptr && g_application_get_is_registered(application))
    gtk_application_add_window(GTK_APPLICATION(application), window);
}

void notify_operation(const nlohmann::json& args, std::unique_ptr<PendingReply> reply) {
  const Arguments arguments("shell:notify", args);
  auto title = arguments.string("title");
  if (!title)
    return reply->reject(title.error().message);
  auto body = arguments.string("body");
  if (!body)
    return reply->reject(body.error().message);
  auto folder = arguments.optional_string("folder");
  if (!folder)
    return reply->reject(folder.error().message);

  GApplication* application = g_application_get_default();
  if (program_has_focus() || application == nullptr ||
      !g_application_get_is_registered(application) ||
      g_application_get_dbus_connection(application) == nullptr) {
    return reply->resolve(false);
  }
  auto* pending = new Notification{application, std::move(*title), std::move(*body),
                                   std::move(*folder), std::move(reply)};
  g_dbus_connection_call(g_application_get_dbus_connection(application), "org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", gtk_notifications), G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, on_gtk_server, pending);
}

void show_folder_operation(GtkWindow* parent, const nlohmann::json& args, PendingReply& reply) {
  auto path = Arguments("shell:show_folder", args).string("path");
  if (!path)
    return reply.reject(path.error().message);

  const std::string failure = "Could not open the folder " + *path + ": ";
  if (!g_path_is_absolute(path->c_str()))
    return reply.resolve(failure + "not an absolute path");
  GFile* folder = g_file_new_for_path(path->c_str());
  // Only folders: the default handler of a file could run it.
  const GFileType type = g_file_query_file_type(folder, G_FILE_QUERY_INFO_NONE, nullptr);
  if (type != G_FILE_TYPE_DIRECTORY) {
    g_object_unref(folder);
    return reply.resolve(failure +
                         (type == G_FILE_TYPE_UNKNOWN ? "no such folder" : "not a folder"));
  }
  char* uri = g_file_get_uri(folder);
  g_object_unref(folder);
  GError* error = nullptr;
  const bool shown = gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, &error);
  g_free(uri);
  if (!shown) {
    reply.resolve(failure + error->message);
    g_error_free(error);
    return;
  }
  reply.resolve(nullptr);
}

}  // namespace skyloom::app
