/*
 * Maps the engine's end-of-transfer outcome to this program's report kind and exit status, and
 * names each kind for the JSON output.
 */
#include "outcome.hpp"

namespace skyloom::cli {
namespace {

constexpr std::string_view no_outcome = "The transfer ended before it completed";

}  // namespace

std::string_view kind_name(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::Complete:
      return "complete";
    case Outcome::Kind::Failed:
      return "failed";
    case Outcome::Kind::Cancelled:
      return "cancelled";
    case Outcome::Kind::Refused:
      return "refused";
  }
  // Reached only for a value outside the enumerators, which is named as a failure.
  return "failed";
}

Outcome report_of(const std::optional<skyloom::Outcome>& ended) {
  if (!ended)
    return {Outcome::Kind::Failed, exit_transfer_failed, std::string(no_outcome), {}, {}};
  // Starts as a failure and is changed only for Completed or Cancelled, so Incomplete and Failed
  // both keep exit status 1.
  Outcome report{Outcome::Kind::Failed, exit_transfer_failed, ended->message, ended->error, {}};
  // Totals are kept only once file exchange had begun, so a transfer that never started reports no
  // totals.
  if (ended->totals.started)
    report.totals = ended->totals;
  switch (ended->kind) {
    case skyloom::Outcome::Kind::Completed:
      report.kind = Outcome::Kind::Complete;
      report.exit_status = exit_success;
      break;
    case skyloom::Outcome::Kind::Cancelled:
      report.kind = Outcome::Kind::Cancelled;
      report.exit_status = exit_cancelled;
      break;
    case skyloom::Outcome::Kind::Incomplete:
    case skyloom::Outcome::Kind::Failed:
      break;
  }
  return report;
}

}  // namespace skyloom::cli
