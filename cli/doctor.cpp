/*
 * Runs every preflight check on demand and reports each finding, as a plain line or with --json as
 * one JSON object, followed by a summary. It asks about the given folder, or the current one when
 * none is given. The exit status is success only when no finding blocks a transfer.
 */
#include "doctor.hpp"

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "fd_text.hpp"
#include "json_events.hpp"
#include "outcome.hpp"
#include "printable.hpp"

namespace skyloom::cli {

std::string finding_event(const Finding& finding) {
  return R"({"event":"finding","severity":")" + std::string(severity_name(finding.severity)) +
         R"(","problem":)" + json_string(finding.problem) + R"(,"fix":)" +
         json_string(finding.fix) + "}\n";
}

int run_doctor(const Options& options) {
  PreflightQuestion question;
  question.interface = options.interface;
  question.port = options.port;
  std::error_code ec;
  const std::filesystem::path folder = options.operands.empty() ? "." : options.operands.front();
  // The folder is made absolute and normalized. If that fails, the path is used as given.
  question.receive_folder = std::filesystem::absolute(folder, ec).lexically_normal();
  if (ec)
    question.receive_folder = folder;

  const auto findings = preflight(question);
  std::size_t blocking = 0;
  std::string text;
  for (const auto& finding : findings) {
    // The bool adds 1 for each blocking finding.
    blocking += finding.severity == Finding::Severity::Blocks;
    text += options.json ? finding_event(finding) : printable_line(finding_line(finding)) + "\n";
  }
  const bool fine = blocking == 0;
  // With two blocking findings this reads "2 findings stop a transfer".
  const std::string summary = fine ? "Nothing found that stops a transfer"
                                   : std::to_string(blocking) +
                                         (blocking == 1 ? " finding stops" : " findings stop") +
                                         " a transfer";
  // Only a blocking finding fails the run; unchecked items and notes leave the exit status at
  // success.
  const Outcome outcome{fine ? Outcome::Kind::Complete : Outcome::Kind::Failed,
                        fine ? exit_success : exit_transfer_failed, summary};
  text += options.json ? outcome_event(outcome) : summary + "\n";
  write_text(STDOUT_FILENO, text);
  return outcome.exit_status;
}

}  // namespace skyloom::cli
