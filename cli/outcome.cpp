#include "outcome.hpp"

namespace skyloom::cli {
namespace {

constexpr std::string_view complete_message = "Transfer complete";
constexpr std::string_view separator = "=========================";
// Lines of the clean-up that runs after every transfer: they report on the hotspot and the
// connection, not on the files, so they never stand for the transfer's outcome.
constexpr std::string_view clean_up_prefixes[] = {"Error stopping hotspot: ",
                                                  "Failed to shut down TCP stream."};
constexpr std::string_view no_complete_line = "The transfer ended before it completed";

bool is_clean_up_line(std::string_view message) {
  for (const auto prefix : clean_up_prefixes) {
    if (message.starts_with(prefix))
      return true;
  }
  return false;
}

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

void OutcomeReader::read(std::string_view message) {
  if (message == complete_message && !failed_)
    complete_ = true;
  if (is_failure_line(message) && !complete_)
    failed_ = true;
  if (is_clean_up_line(message) || message == separator)
    return;
  if (is_failure_line(message) && !first_failure_)
    first_failure_ = std::string(message);
  last_message_ = std::string(message);
}

Outcome OutcomeReader::outcome() const {
  if (complete_ && !failed_)
    return {Outcome::Kind::Complete, exit_success, std::string(complete_message)};
  // The first error is the one that ended the run; without one, the run's last word says what
  // went wrong (a file that arrived incomplete, for one).
  std::string why = first_failure_  ? *first_failure_
                    : last_message_ ? *last_message_
                                    : std::string(no_complete_line);
  return {Outcome::Kind::Failed, exit_transfer_failed, std::move(why)};
}

}  // namespace skyloom::cli
