// A stand-in for the desktop's notification server (org.freedesktop.Notifications) on the session
// bus that the test gives it. Its arguments are the capabilities it announces (default: body).
// With "--gtk" it is the server GNOME offers instead (org.gtk.Notifications). Prints "ready"
// once it owns the name, then one JSON line per notification: {"app", "summary", "body", ...}.
// A line "invoke ID ACTION" on its standard input makes it report that the user clicked the
// notification's action (org.freedesktop.Notifications.ActionInvoked), as a desktop does. With
// "--gtk", "invoke ID default" or "invoke ID N" (the Nth button, from 0) activates that action of
// the notification ID as GNOME Shell does, through org.freedesktop.Application.ActivateAction on
// the bus name of the notification's application, and prints {"activated": ACTION} or
// {"activated": ACTION, "error": TEXT}.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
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

// An action a notification of org.gtk.Notifications carries: its name and its target, if any.
struct Action {
  std::string app;
  std::string name;
  GVariant* target = nullptr;
};
// By notification id, then by "default" or the button's index.
std::map<std::string, std::map<std::string, Action>> gtk_actions;

Action action_of(const std::string& app, GVariant* fields, const char* name_key,
                 const char* target_key) {
  Action action{app, "", g_variant_lookup_value(fields, target_key, nullptr)};
  const gchar* name = nullptr;
  if (g_variant_lookup(fields, name_key, "&s", &name))
    action.name = name;
  return action;
}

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
    std::vector<std::string> action_list;
    GVariantIter actions_iter;
    g_variant_iter_init(&actions_iter, actions);
    const gchar* action = nullptr;
    while (g_variant_iter_next(&actions_iter, "&s", &action))
      action_list.emplace_back(action);
    print({{"app", app},
           {"id", replaces != 0 ? replaces : last_id + 1},
           {"summary", summary},
           {"body", body},
           {"icon", icon},
           {"actions", action_list},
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
    nlohmann::json line = {{"app", app}, {"id", id}, {"summary", title}, {"body", body}};
    auto& actions = gtk_actions[id];
    for (auto& [key, action] : actions) {
      if (action.target != nullptr)
        g_variant_unref(action.target);
    }
    actions.clear();
    const gchar* default_action = nullptr;
    if (g_variant_lookup(fields, "default-action", "&s", &default_action)) {
      line["default-action"] = default_action;
      actions["default"] = action_of(app, fields, "default-action", "default-action-target");
    }
    GVariant* buttons = g_variant_lookup_value(fields, "buttons", G_VARIANT_TYPE("aa{sv}"));
    if (buttons != nullptr) {
      nlohmann::json labels = nlohmann::json::array();
      GVariantIter iter;
      g_variant_iter_init(&iter, buttons);
      GVariant* button = nullptr;
      while ((button = g_variant_iter_next_value(&iter)) != nullptr) {
        const gchar* label = "";
        const gchar* button_action = "";
        g_variant_lookup(button, "label", "&s", &label);
        g_variant_lookup(button, "action", "&s", &button_action);
        labels.push_back({label, button_action});
        actions[std::to_string(labels.size() - 1)] = action_of(app, button, "action", "target");
        g_variant_unref(button);
      }
      line["buttons"] = labels;
      g_variant_unref(buttons);
    }
    print(line);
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

GDBusConnection* bus_connection = nullptr;

void on_activated(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> action(static_cast<std::string*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (answer == nullptr) {
    print({{"activated", *action}, {"error", error->message}});
    g_error_free(error);
    return;
  }
  g_variant_unref(answer);
  print({{"activated", *action}});
}

// What GNOME Shell does with a click: the application's bus name is its id, its object path the
// id with dots as slashes, and an "app." action is activated there without that prefix.
void activate(const Action& action) {
  std::string path = "/" + action.app;
  for (char& c : path) {
    if (c == '.')
      c = '/';
  }
  const std::string name = action.name.rfind("app.", 0) == 0 ? action.name.substr(4) : action.name;
  GVariantBuilder parameter;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  if (action.target != nullptr)
    g_variant_builder_add(&parameter, "v", action.target);
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(
      bus_connection, action.app.c_str(), path.c_str(), "org.freedesktop.Application",
      "ActivateAction", g_variant_new("(sava{sv})", name.c_str(), &parameter, &platform), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_activated, new std::string(action.name));
}

// "invoke ID ACTION": the user clicked the action of notification ID.
gboolean on_input(GIOChannel* channel, GIOCondition /*condition*/, gpointer /*data*/) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL)
    return G_SOURCE_REMOVE;
  if (gtk_server) {
    gchar** words = g_strsplit(g_strstrip(line), " ", 3);
    if (bus_connection != nullptr && g_strv_length(words) == 3 &&
        std::string(words[0]) == "invoke") {
      const auto notification = gtk_actions.find(words[1]);
      if (notification == gtk_actions.end() || !notification->second.count(words[2]))
        print({{"activated", words[2]}, {"error", "no such notification or action"}});
      else
        activate(notification->second.at(words[2]));
    }
    g_strfreev(words);
    g_free(line);
    return G_SOURCE_CONTINUE;
  }
  guint id = 0;
  int consumed = 0;
  if (bus_connection != nullptr && std::sscanf(line, "invoke %u %n", &id, &consumed) == 1 &&
      consumed > 0) {
    // The action is the rest of the line: a detailed action name may hold blanks.
    std::string action = line + consumed;
    while (!action.empty() && (action.back() == '\n' || action.back() == '\r'))
      action.pop_back();
    g_dbus_connection_emit_signal(bus_connection, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action.c_str()), nullptr);
    g_dbus_connection_flush_sync(bus_connection, nullptr, nullptr);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

void on_bus(GDBusConnection* connection, const gchar* /*name*/, gpointer data) {
  bus_connection = connection;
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
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_main_loop_run(loop);
  return 1;
}
