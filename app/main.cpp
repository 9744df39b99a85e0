#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "commands/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "shell/page_commands.hpp"
#include "shell/shell.hpp"
#include "transfer/control.hpp"
#include "transfer/transfer.hpp"

int main(int argc, char** argv) {
  std::optional<skyloom::Runtime> runtime;
  try {
    // One worker, as in the command-line client: a transfer is one task whose steps never run
    // side by side, so a second worker would only take wake-ups over from the first, two
    // thread switches per wait instead of one, several waits per file.
    runtime.emplace(1);
  } catch (const std::exception&) {
    std::fputs("Failed building the Runtime\n", stderr);
    return EXIT_FAILURE;
  }
  // Lives as long as the process: the window's commands and every transfer task share it.
  static skyloom::Transfer transfer;
  // Closing the window during a transfer removes its network profile, as Cancel does.
  skyloom::app::run_shell(argc, argv, skyloom::app::page_commands(*runtime, transfer), [] {
    skyloom::cancel_running_transfer(transfer, skyloom::app::log_to_stdout);
  });
}
