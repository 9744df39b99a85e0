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
  return "failed";
}

bool is_failure_line(std::string_view message) {
  return message.starts_with("Error ") || message.starts_with("Failed ");
}

Outcome report_of(const std::optional<skyloom::Outcome>& ended) {
  if (!ended)
    return {Outcome::Kind::Failed, exit_transfer_failed, std::string(no_outcome)};
  switch (ended->kind) {
    case skyloom::Outcome::Kind::Completed:
      return {Outcome::Kind::Complete, exit_success, ended->message};
    case skyloom::Outcome::Kind::Cancelled:
      return {Outcome::Kind::Cancelled, exit_cancelled, ended->message};
    case skyloom::Outcome::Kind::Incomplete:
    case skyloom::Outcome::Kind::Failed:
      break;
  }
  return {Outcome::Kind::Failed, exit_transfer_failed, ended->message};
}

}  // namespace skyloom::cli
