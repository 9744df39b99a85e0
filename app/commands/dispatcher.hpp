#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/ui.hpp"
#include "skyloom/engine.hpp"

namespace skyloom::app {

// What a command may use besides its arguments: the shared state, and the window that called it.
struct CommandContext {
  Engine& engine;
  // A new event bridge to the invoking window, handed to a transfer task.
  std::function<std::shared_ptr<UI>()> make_ui;
  // Sends "enableUi" straight to the invoking window.
  std::function<void()> emit_enable_ui;
};

// The program's own log: its standard output, where the engine's notes on a cancel go.
void log_to_stdout(std::string_view text);
// Its error output, where a transfer task that ended on an exception says so.
void log_to_stderr(std::string_view text);

// Runs one of the page's seven commands on the calling (main) thread. The error side is the
// rejection text for the page: an unknown name, or a missing or mistyped argument.
[[nodiscard]] Result<nlohmann::json> dispatch(std::string_view name, const nlohmann::json& args,
                                              const CommandContext& context);

}  // namespace skyloom::app
