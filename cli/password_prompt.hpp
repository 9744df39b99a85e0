#pragma once

#include <string>

#include "events.hpp"
#include "refusal.hpp"

namespace skyloom::cli {

// The password, or why there is none. A signal that ended the wait is a cancellation
// (exit_cancelled, or exit_hung_up for a lost terminal), with the line a cancelled run ends on.
using PromptResult = Checked<std::string>;

// Asks for the password that the other device shows. On a terminal the prompt goes to
// standard error and the typed text is not echoed (the terminal's settings are restored on
// every way out); otherwise one line is read from the input as it is. A signal posted on the
// event pipe ends the wait. An empty input, an input that ends before a line, or a password
// of fewer than 8 characters is refused.
[[nodiscard]] PromptResult prompt_password(int in, int err, const EventPipe& events);

}  // namespace skyloom::cli
