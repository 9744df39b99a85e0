// A stand-in for the desktop's notification server (org.freedesktop.Notifications) on the session
// bus that the test gives it. Its arguments are the capabilities it announces (default: body).
// With "--gtk" it is the server GNOME offers instead (org.gtk.Notifications). Prints "ready"
// once it owns the name, then one JSON line per notification: {"app", "summary", "body", ...}.
#include <cstdio>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace {

constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.gtk.Notifications">
    <method name="AddNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
    <method name="RemoveNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

bool gtk_server = false;

guint32 last_id = 0;
std::vector<const gchar*> capabilities;

void print(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

void on_call(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
             const gchar* /*interface*/, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer /*data*/) {
  const std::string name = method;
  if (name == "Notify") {
    const gchar* app = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    nlohmann::json hint_names = nlohmann::json::object();
    GVariantIter iter;
    g_variant_iter_init(&iter, hints);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      gchar* text = g_variant_print(value, FALSE);
      hint_names[key] = text;
      g_free(text);
      g_variant_unref(value);
    }
    print({{"app", app},
           {"summary", summary},
           {"body", body},
           {"icon", icon},
           {"hints", hint_names}});
    g_variant_unref(actions);
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u)", replaces != 0 ? replaces : ++last_id));
  } else if (name == "AddNotification") {
    const gchar* app = nullptr;
    const gchar* id = nullptr;
    GVariant* fields = nullptr;
    g_variant_get(parameters, "(&s&s@a{sv})", &app, &id, &fields);
    const gchar* title = "";
    const gchar* body = "";
    g_variant_lookup(fields, "title", "&s", &title);
    g_variant_lookup(fields, "body", "&s", &body);
    print({{"app", app}, {"id", id}, {"summary", title}, {"body", body}});
    g_variant_unref(fields);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities.data()));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "fake", "skyloom tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

void on_bus(GDBusConnection* connection, const gchar* /*name*/, gpointer data) {
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  auto* node = static_cast<GDBusNodeInfo*>(data);
  g_dbus_connection_register_object(
      connection, gtk_server ? "/org/gtk/Notifications" : "/org/freedesktop/Notifications",
      node->interfaces[gtk_server ? 1 : 0], &vtable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection* /*connection*/, const gchar* /*name*/, gpointer /*data*/) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_lost(GDBusConnection* /*connection*/, const gchar* name, gpointer loop) {
  std::fprintf(stderr, "fake notifications: could not own %s\n", name);
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_server = argc > 1 && std::string(argv[1]) == "--gtk";
  capabilities.assign(argv + (gtk_server ? 2 : 1), argv + argc);
  if (capabilities.empty())
    capabilities.push_back("body");
  capabilities.push_back(nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION,
                 gtk_server ? "org.gtk.Notifications" : "org.freedesktop.Notifications",
                 G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_lost, node, nullptr);
  g_main_loop_run(loop);
  return 1;
}
