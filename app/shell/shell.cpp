#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include <csignal>

#include <glib-unix.h>

#include "shell/app_info.hpp"
#include "shell/desktop.hpp"
#include "shell/resources.hpp"
#include "shell/window.hpp"

namespace skyloom::app {

namespace {

WindowOptions read_options(int argc, char** argv) {
  WindowOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation")
      options.automation = true;
  }
  return options;
}

// Runs the work on a thread of its own and waits for it at most `limit`; a thread still running
// then ends with the process.
void run_within(ClosingWork work, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  if (finished.wait_for(limit) != std::future_status::ready)
    std::fprintf(stderr, "the clean-up did not finish within %llds; ending anyway\n",
                 static_cast<long long>(limit.count()));
}

// A session logging out, systemctl or kill asks the program to end: it ends as when its window
// is closed, so a running transfer is cancelled and its profile removed.
gboolean close_on_signal(gpointer /*data*/) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr; window = window->next)
    gtk_widget_destroy(GTK_WIDGET(window->data));
  g_list_free(windows);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

constexpr int closing_signals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

void run_shell(int argc, char** argv, CommandHandler commands, ClosingWork on_close) {
  // The window's class on X11 and its app id under Wayland are the program's name: the
  // application's id, as the desktop entry is named.
  g_set_prgname(app_dbus_id);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running the Skyloom application: cannot open a display\n");
    std::exit(EXIT_FAILURE);
  }
  if (!register_application()) {
    std::printf("%s is already running: its window was brought forward\n", app_name);
    std::fflush(stdout);
    std::_Exit(EXIT_SUCCESS);
  }
  // After the application's start-up, which starts GTK again and capitalises the class anew.
  gdk_set_program_class(app_dbus_id);
  register_bundle();
  open_main_window(read_options(argc, argv), std::move(commands));
  for (const int signal : closing_signals)
    g_unix_signal_add(signal, close_on_signal, nullptr);
  gtk_main();
  // The main loop no longer runs: a second signal during the clean-up ends the program at once.
  for (const int signal : closing_signals)
    std::signal(signal, SIG_DFL);
  // The window is gone from the screen before the clean-up starts.
  gdk_display_flush(gdk_display_get_default());
  if (on_close)
    run_within(std::move(on_close), closing_limit);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace skyloom::app
