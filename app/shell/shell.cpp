#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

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

}  // namespace

void run_shell(int argc, char** argv, CommandHandler commands, ClosingWork on_close) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running the Skyloom application: cannot open a display\n");
    std::exit(EXIT_FAILURE);
  }
  register_application();
  register_bundle();
  open_main_window(read_options(argc, argv), std::move(commands));
  gtk_main();
  // The window is gone from the screen before the clean-up starts.
  gdk_display_flush(gdk_display_get_default());
  if (on_close)
    run_within(std::move(on_close), closing_limit);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace skyloom::app
