/*
 * Carries the calls the page posts on bridge_channel to their handlers and answers each one
 * through a PendingReply. connect_bridge stores a Bridge on the content manager, connects
 * on_message and injects the page script with the facts in front of it. on_message parses the call
 * and sends "shell:" names to run_shell_operation; every other name, including a shell name that
 * matches nothing, goes to run_command. Dialogs and notifications take the reply and answer later,
 * while the other operations answer before they return.
 */
#include "shell/bridge.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/json_shapes.hpp"
#include "shell/desktop.hpp"
#include "shell/dialogs.hpp"
#include "shell/reply.hpp"
#include "shell/resources.hpp"
#include "skyloom/engine.hpp"

namespace skyloom::app {

using nlohmann::json;

namespace {

struct Bridge {
  GtkWindow* window;
  std::shared_ptr<PageLink> page;
  CommandHandler commands;
};

json os_type() {
  utsname name{};
  // If uname fails, the answer is "Linux" rather than an error.
  if (uname(&name) != 0)
    return "Linux";
  return name.sysname;
}

json desktop_dir() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (folder == nullptr)
    return nullptr;
  return text_from_bytes(folder);
}

// The bytes of the files a selection names, for the page to show beside their count; a path
// that cannot be looked at adds nothing.
void total_size(const json& args, PendingReply& reply) {
  auto paths = Arguments("shell:total_size", args).string_list("paths");
  if (!paths) {
    reply.reject(paths.error().message);
    return;
  }
  std::uint64_t total = 0;
  for (const std::string& path : *paths) {
    struct stat st {};
    // stat follows links and only regular files count, so a folder or a failing path adds 0: a
    // 100-byte file plus a folder totals 100.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<std::uint64_t>(st.st_size);
  }
  reply.resolve(total);
}

// False when the name is not one of the window's own operations.
bool run_shell_operation(const Bridge& bridge, std::string_view name, const json& args,
                         std::unique_ptr<PendingReply>& reply) {
  if (name == "shell:os_type") {
    reply->resolve(os_type());
  } else if (name == "shell:desktop_dir") {
    reply->resolve(desktop_dir());
  } else if (name == "shell:open_files") {
    // These branches move the reply away; on_message must not touch it once true is returned.
    open_files_dialog(bridge.window, std::move(reply));
  } else if (name == "shell:open_folder") {
    open_folder_dialog(bridge.window, std::move(reply));
  } else if (name == "shell:notify") {
    notify_operation(args, std::move(reply));
  } else if (name == "shell:total_size") {
    total_size(args, *reply);
  } else if (name == "shell:show_folder") {
    show_folder_operation(bridge.window, args, *reply);
  } else {
    return false;
  }
  return true;
}

void run_command(const Bridge& bridge, std::string_view name, const json& args,
                 PendingReply& reply) {
  try {
    auto result = bridge.commands(name, args, bridge.page);
    if (result) {
      reply.resolve(*result);
    } else {
      reply.reject(result.error().message);
    }
  } catch (const std::exception& broken) {
    // A broken precondition ends this command only; the window keeps running.
    std::fprintf(stderr, "%s\n", broken.what());
    reply.reject(broken.what());
  }
}

gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* message,
                    WebKitScriptMessageReply* raw_reply, gpointer data) {
  const auto* bridge = static_cast<const Bridge*>(data);
  auto reply = std::make_unique<PendingReply>(raw_reply, jsc_value_get_context(message));
  char* text = jsc_value_to_json(message, 0);
  // Parsing without exceptions turns bad or missing text into a discarded value, which the object
  // check below rejects.
  const json call = json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  if (!call.is_object() || !call.contains("command") || !call["command"].is_string()) {
    reply->reject("a call needs a command name");
    return TRUE;
  }
  const std::string name = call["command"].get<std::string>();
  // A missing args becomes {}. An args that is present but not an object is passed on as it is,
  // and Arguments then treats every key as absent.
  const json args = call.value("args", json::object());
  // The window's own operations live under a prefix that no command name has, so an unknown
  // one reaches the dispatcher and is refused there like any other unknown name.
  if (!name.starts_with("shell:") || !run_shell_operation(*bridge, name, args, reply))
    run_command(*bridge, name, args, *reply);
  return TRUE;
}

void install_bridge_script(WebKitUserContentManager* manager) {
  GBytes* script = bridge_script();
  if (script == nullptr) {
    std::fprintf(stderr, "the page bridge is missing from the program\n");
    // Without this script the page has no invoke(), so the process stops.
    std::abort();
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(script, &size));
  // The page's facts come first, so the bridge can hand them on frozen.
  const std::string source =
      "Object.defineProperty(window, '__skyloomFacts', { value: " + page_facts().dump() + " });\n" +
      std::string(bytes, size);
  // The script's bytes have already been copied into source, so the resource can be released.
  g_bytes_unref(script);
  WebKitUserScript* user_script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
}

}  // namespace

void connect_bridge(WebKitUserContentManager* manager, GtkWindow* window,
                    std::shared_ptr<PageLink> page, CommandHandler commands) {
  auto* bridge = new Bridge{window, std::move(page), std::move(commands)};
  // The manager owns the Bridge and deletes it when the manager is finalized, so the pointer
  // on_message receives stays valid while the signal can fire.
  g_object_set_data_full(G_OBJECT(manager), "skyloom-bridge", bridge,
                         [](gpointer data) { delete static_cast<Bridge*>(data); });
  // The signal detail must be the same channel name that is registered below, or on_message never
  // sees a call.
  const std::string signal = std::string("script-message-with-reply-received::") + bridge_channel;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_channel,
                                                                         nullptr);
  install_bridge_script(manager);
}

}  // namespace skyloom::app
