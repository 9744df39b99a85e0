#pragma once

#include <chrono>
#include <functional>

#include "shell/bridge.hpp"

namespace skyloom::app {

// What must still happen once the window has closed, before the process ends.
using ClosingWork = std::function<void()>;

// How long the closing work may take: past it the process ends anyway, so a clean-up that hangs
// cannot keep a closed program alive.
inline constexpr std::chrono::seconds closing_limit{5};

// Starts GTK, opens the window and runs the main loop on this thread. Closing the window hides
// it at once, runs `on_close` within closing_limit, and ends the process.
[[noreturn]] void run_shell(int argc, char** argv, CommandHandler commands,
                            ClosingWork on_close = {});

}  // namespace skyloom::app
