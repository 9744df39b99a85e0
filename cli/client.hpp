#pragma once

#include "arguments.hpp"
#include "terminal_ui.hpp"

namespace skyloom::cli {

// Exit statuses of skyloom-cli.
inline constexpr int exit_success = 0;
inline constexpr int exit_transfer_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_cancelled = 130;

// Carries out one send or receive from checked options to the end of the transfer, the way
// the desktop program does it (same run, same clean-up, same cancellation), and returns the
// exit status.
[[nodiscard]] int run_client(const Options& options, TerminalStreams streams);

}  // namespace skyloom::cli
