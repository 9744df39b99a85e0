#pragma once

#include "shell/bridge.hpp"
#include "skyloom/engine.hpp"

namespace skyloom::app {

// The six commands as the window runs them: each call gets the shared state, and a GUI (or the
// "enableUi" event) bound to the page that called.
[[nodiscard]] CommandHandler page_commands(Engine& engine);

}  // namespace skyloom::app
