#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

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

}  // namespace

void run_shell(int argc, char** argv, CommandHandler commands) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running the Skyloom application: cannot open a display\n");
    std::exit(EXIT_FAILURE);
  }
  register_bundle();
  open_main_window(read_options(argc, argv), std::move(commands));
  gtk_main();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace skyloom::app
