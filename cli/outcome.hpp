#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/ui.hpp"

namespace skyloom::cli {

// Exit statuses of skyloom-cli.
inline constexpr int exit_success = 0;
inline constexpr int exit_transfer_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_hung_up = 129;  // 128 + SIGHUP
inline constexpr int exit_cancelled = 130;

// How a cancelled run ends, as its last line says.
inline constexpr std::string_view cancelled_reply = "Transfer cancelled";
inline constexpr std::string_view hung_up_message = "Transfer cancelled: the terminal was closed";

// How a run of skyloom-cli ended, as it is reported at the end (the last line in --quiet, the
// last object in --json) and as the exit status says.
struct Outcome {
  enum class Kind { Complete, Failed, Cancelled, Refused };
  Kind kind = Kind::Failed;
  int exit_status = exit_transfer_failed;
  // "Transfer complete", the line that says why the transfer failed, "Transfer cancelled", or
  // why skyloom-cli refused to start.
  std::string message;
  // What the engine gave for a transfer that ended on its own: the error that stopped it, and
  // how far it got (absent when it never started exchanging files).
  std::optional<skyloom::Error> error{};
  std::optional<skyloom::Totals> totals{};
};

// The word that names an outcome's kind in --json: "complete", "failed", "cancelled", "refused".
[[nodiscard]] std::string_view kind_name(Outcome::Kind kind);

// The report of a transfer whose task has ended on its own, from the outcome the engine gave:
// complete only when the engine says so. A task that ended without one (it stopped on an
// unexpected fault, which it reported itself) failed.
[[nodiscard]] Outcome report_of(const std::optional<skyloom::Outcome>& ended);

}  // namespace skyloom::cli
