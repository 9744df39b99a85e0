#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skyloom::cli {

// Exit statuses of skyloom-cli.
inline constexpr int exit_success = 0;
inline constexpr int exit_transfer_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_hung_up = 129;  // 128 + SIGHUP
inline constexpr int exit_cancelled = 130;

// How a run of skyloom-cli ended, as it is reported at the end (the last line in --quiet, the
// last object in --json) and as the exit status says.
struct Outcome {
  enum class Kind { Complete, Failed, Cancelled, Refused };
  Kind kind = Kind::Failed;
  int exit_status = exit_transfer_failed;
  // "Transfer complete", the line that says why the transfer failed, "Transfer cancelled", or
  // why skyloom-cli refused to start.
  std::string message;
};

// The word that names an outcome's kind in --json: "complete", "failed", "cancelled", "refused".
[[nodiscard]] std::string_view kind_name(Outcome::Kind kind);

// A message of the engine that reports a failure, and so also goes to standard error.
[[nodiscard]] bool is_failure_line(std::string_view message);

// Reads the engine's messages of one transfer in order and tells at the end how it went. The
// engine reports only in text, so this is the one place that knows which texts matter: the
// transfer succeeded when "Transfer complete" came with no failure line before it; anything
// else (an error, or a run that stopped without that line, as with files that arrived
// incomplete) is a failure.
class OutcomeReader {
 public:
  void read(std::string_view message);
  // The outcome of a task that has ended on its own.
  [[nodiscard]] Outcome outcome() const;

 private:
  bool complete_ = false;
  bool failed_ = false;
  std::optional<std::string> first_failure_;
  std::optional<std::string> last_message_;
};

}  // namespace skyloom::cli
