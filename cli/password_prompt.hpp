#pragma once

#include <string>
#include <variant>

#include "events.hpp"

namespace skyloom::cli {

// A signal ended the wait; `event` says which kind.
struct PromptInterrupted {
  Event event = Event::Interrupted;
};
struct PromptFailed {
  std::string message;
};
using PromptResult = std::variant<std::string, PromptInterrupted, PromptFailed>;

// Asks for the password that the other device shows. On a terminal the prompt goes to
// standard error and the typed text is not echoed (the terminal's settings are restored on
// every way out); otherwise one line is read from the input as it is. A signal posted on the
// event pipe ends the wait. An empty input, an input that ends before a line, or a password
// of fewer than 8 characters is refused.
[[nodiscard]] PromptResult prompt_password(int in, int err, const EventPipe& events);

}  // namespace skyloom::cli
