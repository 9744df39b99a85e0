#pragma once

#include "shell/bridge.hpp"

namespace skyloom::app {

// Starts GTK, opens the window and runs the main loop on this thread. Closing the window ends
// the process at once: a running transfer is not cleaned up, as nothing waits for it.
[[noreturn]] void run_shell(int argc, char** argv, CommandHandler commands);

}  // namespace skyloom::app
