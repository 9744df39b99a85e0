#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace skyloom::utils {

// What one run of an outside program left behind. The bytes are kept exactly as written;
// callers that want text decode them with from_utf8_lossy.
struct CommandOutput {
  int status = 0;  // the raw wait status, as waitpid reports it
  std::string stdout_bytes;
  std::string stderr_bytes;

  // True only when the child exited normally with exit code 0 (not killed by a signal).
  [[nodiscard]] bool success() const;
};

// Runs `program`, found on PATH, with each element of `arguments` as one argument (never
// through a shell), stdin from /dev/null, and waits for it. Both output pipes are drained side
// by side, so a child that fills one while we wait on the other cannot stall. A non-zero exit
// is not an error here; the error side carries the operating system's text for a program that
// could not be started at all.
[[nodiscard]] Result<CommandOutput> run_command(
    const std::string& program,
    const std::optional<std::vector<std::string>>& arguments = std::nullopt);

}  // namespace skyloom::utils
