#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "outcome.hpp"

namespace skyloom::cli {

// Why the client does not go on, in the one shape all its steps use: the text the user reads
// and the exit status the run ends with. Most are refusals to start (exit_usage), their text on
// standard error; a password prompt that a signal ended is a cancellation (exit_cancelled,
// exit_hung_up).
struct Refusal {
  std::string message;
  int exit_status = exit_usage;
};

// A step of the client that either gives its value or refuses.
template <class T>
using Checked = tl::expected<T, Refusal>;

[[nodiscard]] inline tl::unexpected<Refusal> refused(std::string message,
                                                     int exit_status = exit_usage) {
  return tl::unexpected<Refusal>(Refusal{std::move(message), exit_status});
}

}  // namespace skyloom::cli
