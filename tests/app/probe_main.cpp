// The desktop program with two extra commands that make a worker thread send events through a
// GUI, as a transfer task does; everything else is the real program.
//
// Started without a WebDriver session and with SKYLOOM_PROBE_SCRIPT set, it runs that script's
// body in the page once the page has loaded (printing "ready" first), then prints "answer" and
// the script's JSON result. Meanwhile it prints "dialog" and a JSON object for every message
// dialog the program opens: its title, role, text, the text in its entry, and its buttons.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "shell/gui.hpp"
#include "shell/page_commands.hpp"
#include "shell/shell.hpp"
#include "skyloom/engine.hpp"

namespace {

using nlohmann::json;
using skyloom::app::GUI;
using skyloom::app::PageLink;

constexpr int full_bar = 101;

// "probe:progress" {"count": n}: n progress events 0, 1, ... 100, 0, 1, ... from one worker,
// each beside the fact of as many bytes of a file of 100 ("report.txt", the one file of its
// transfer), so the page's bar and line show that share.
// "probe:output" {"message": text}: one message from a worker.
// "probe:burst" {"lines": n, "pause_us": p}: "line 1" to "line n" from one worker, each with the
// facts of a file of one byte (its start, its byte, its end) and a progress event, as a
// transfer of many small files does; p microseconds apart (default none: as fast as it can).
std::optional<json> probe(std::string_view name, const json& args,
                          const std::shared_ptr<PageLink>& page) {
  if (name == "probe:progress") {
    const int count = args.value("count", 0);
    std::thread([page, count] {
      GUI gui(page);
      gui.transfer_started({skyloom::Role::Send, 1, 100});
      gui.file_started({1, 1, "report.txt", 100});
      for (int i = 0; i < count; ++i) {
        gui.update_progress_bar(static_cast<std::uint8_t>(i % full_bar));
        gui.file_progress({1, static_cast<std::uint64_t>(i % full_bar), 100});
      }
    }).detach();
    return json(nullptr);
  }
  if (name == "probe:output") {
    std::thread([page, message = args.value("message", std::string())] {
      GUI(page).output(message);
    }).detach();
    return json(nullptr);
  }
  if (name == "probe:burst") {
    const int lines = args.value("lines", 0);
    const std::chrono::microseconds pause(args.value("pause_us", 0));
    std::thread([page, lines, pause] {
      GUI gui(page);
      const auto n = static_cast<std::uint64_t>(lines);
      gui.transfer_started({skyloom::Role::Send, n, n});
      for (std::uint64_t i = 1; i <= n; ++i) {
        if (pause.count() > 0)
          std::this_thread::sleep_for(pause);
        gui.file_started({i, n, "f" + std::to_string(i), 1});
        gui.output("line " + std::to_string(i));
        gui.update_progress_bar(static_cast<std::uint8_t>(i * 100 / n));
        gui.file_progress({i, 1, 1});
        gui.file_ended({i, skyloom::FileResult::Sent, "f" + std::to_string(i), "f", 1, 1});
      }
    }).detach();
    return json(nullptr);
  }
  return std::nullopt;
}

void print(const char* kind, const json& value) {
  std::printf("%s %s\n", kind, value.dump().c_str());
  std::fflush(stdout);
}

std::string label_of_response(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  return button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

void report_dialog(GtkMessageDialog* dialog) {
  json report{{"title", gtk_window_get_title(GTK_WINDOW(dialog))},
              {"role", gtk_window_get_role(GTK_WINDOW(dialog))},
              {"modal", static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(dialog)))},
              {"text", nullptr},
              {"entry", nullptr},
              {"ok", label_of_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)},
              {"cancel", label_of_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)}};
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  for (GList* it = children; it != nullptr; it = it->next) {
    if (GTK_IS_LABEL(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)) &&
        report["text"].is_null()) {
      report["text"] = gtk_label_get_text(GTK_LABEL(it->data));
    }
    if (GTK_IS_ENTRY(it->data))
      report["entry"] = gtk_entry_get_text(GTK_ENTRY(it->data));
  }
  g_list_free(children);
  print("dialog", report);
}

void on_answer(GObject* view, GAsyncResult* result, gpointer /*data*/) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    print("answer", json{{"error", error->message}});
    g_error_free(error);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  print("answer", json::parse(text != nullptr ? text : "null"));
  g_free(text);
  g_object_unref(value);
}

// Polled from the main loop: runs the script once the page is there, and reports new dialogs.
gboolean watch(gpointer script) {
  static bool started = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GObject* window = G_OBJECT(it->data);
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
        g_object_get_data(window, "probe-reported") == nullptr) {
      g_object_set_data(window, "probe-reported", window);
      report_dialog(GTK_MESSAGE_DIALOG(window));
    }
    GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    if (!started && child != nullptr && WEBKIT_IS_WEB_VIEW(child) &&
        webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child)) != nullptr &&
        !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(child))) {
      started = true;
      std::printf("ready\n");
      std::fflush(stdout);
      webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(child),
                                                     static_cast<const char*>(script), -1, nullptr,
                                                     nullptr, nullptr, nullptr, on_answer, nullptr);
    }
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr guint watch_interval_ms = 50;
  if (const char* script = std::getenv("SKYLOOM_PROBE_SCRIPT"))
    g_timeout_add(watch_interval_ms, watch, const_cast<char*>(script));
  static skyloom::Engine engine;
  auto commands = skyloom::app::page_commands(engine);
  skyloom::app::run_shell(
      argc, argv,
      [commands](std::string_view name, const json& args,
                 const std::shared_ptr<PageLink>& page) -> skyloom::Result<json> {
        if (auto answer = probe(name, args, page))
          return *answer;
        return commands(name, args, page);
      });
}
