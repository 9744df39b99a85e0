#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "commands/dispatcher.hpp"
#include "shell/page_commands.hpp"
#include "shell/shell.hpp"
#include "skyloom/engine.hpp"

int main(int argc, char** argv) {
  // The window's commands and every transfer share it, for as long as the window is open.
  std::optional<skyloom::Engine> engine;
  try {
    // The network manager's replies on standard output, a task's unexpected end on the error
    // output, as a program started from a terminal shows them.
    engine.emplace(skyloom::EngineLog{skyloom::app::log_to_stdout, skyloom::app::log_to_stderr});
  } catch (const std::exception&) {
    std::fputs("Failed building the Runtime\n", stderr);
    return EXIT_FAILURE;
  }
  // Profiles an earlier run left behind go first, as they would connect again on their own.
  skyloom::remove_left_profiles(skyloom::app::log_to_stdout);
  // Closing the window during a transfer removes its network profile, as Cancel does.
  skyloom::app::run_shell(argc, argv, skyloom::app::page_commands(*engine),
                          [&engine] { engine->cancel_if_running(skyloom::app::log_to_stdout); });
}
