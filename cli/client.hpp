#pragma once

#include "arguments.hpp"
#include "outcome.hpp"
#include "terminal_ui.hpp"

namespace skyloom::cli {

// Carries out one send or receive from checked options to the end of the transfer, the way
// the desktop program does it (same run, same clean-up, same cancellation), and returns the
// exit status.
[[nodiscard]] int run_client(const Options& options, TerminalStreams streams);

}  // namespace skyloom::cli
