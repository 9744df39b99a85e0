/*
 * Turns engine state into text for a user: fixed lowercase names for each enum, and a one-line
 * summary of totals built from the size and duration formatters.
 */
#include "base/ui.hpp"

#include <cmath>
#include <cstdio>

namespace skyloom {
namespace {

// Decimal units with one decimal, as people compare sizes at a glance: "97.8 MB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000)
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // The 999.95 threshold keeps %.1f from printing 1000.0: 999,960 bytes gives 999.96 kB, which
  // moves on to 1.0 MB; sizes past the last unit stay in TB.
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string duration_text(double seconds) {
  // NaN, infinity and negative durations all show as 0.0 s.
  if (!std::isfinite(seconds) || seconds < 0)
    seconds = 0;
  char text[32];
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
  }
  // Rounding comes before choosing the form, so 59.6 s becomes 60 and prints as 1 min 0 s, never
  // 60 s.
  const auto whole = static_cast<unsigned long long>(std::llround(seconds));
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llu s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%llu min %llu s", whole / 60, whole % 60);
  } else {
    // Past an hour the seconds are dropped: 3725 s prints as 1 h 2 min.
    std::snprintf(text, sizeof text, "%llu h %llu min", whole / 3600, whole / 60 % 60);
  }
  return text;
}

}  // namespace

std::string_view role_name(Role role) {
  return role == Role::Send ? "send" : "receive";
}

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::MakingHotspot:
      return "makingHotspot";
    case Stage::JoiningHotspot:
      return "joiningHotspot";
    case Stage::Waiting:
      return "waiting";
    case Stage::Connected:
      // The last case breaks to the shared return below, so a value outside the enum also gets
      // this name; the other switches here do the same.
      break;
  }
  return "connected";
}

std::string_view result_name(FileResult result) {
  switch (result) {
    case FileResult::Received:
      return "received";
    case FileResult::Sent:
      return "sent";
    case FileResult::Skipped:
      return "skipped";
    case FileResult::Incomplete:
      return "incomplete";
    case FileResult::Failed:
      break;
  }
  return "failed";
}

std::string_view outcome_name(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::Completed:
      return "completed";
    case Outcome::Kind::Incomplete:
      return "incomplete";
    case Outcome::Kind::Cancelled:
      return "cancelled";
    case Outcome::Kind::Failed:
      break;
  }
  return "failed";
}

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io:
      return "io";
    case ErrorKind::Peer:
      return "peer";
    case ErrorKind::Invalid:
      return "invalid";
    case ErrorKind::Internal:
      break;
  }
  return "internal";
}

std::string summary(const Totals& totals) {
  std::string text;
  // The done count appears only when it differs from the total, as in "3 of 5 files".
  if (totals.done != totals.files)
    text = std::to_string(totals.done) + " of ";
  text += std::to_string(totals.files) + (totals.files == 1 ? " file, " : " files, ");
  text += size_text(totals.bytes) + " in " + duration_text(totals.seconds);
  // Skipped and incomplete counts are appended only when nonzero.
  if (totals.skipped != 0)
    text += " · " + std::to_string(totals.skipped) + " skipped";
  if (totals.incomplete != 0)
    text += " · " + std::to_string(totals.incomplete) + " incomplete";
  return text;
}

}  // namespace skyloom
