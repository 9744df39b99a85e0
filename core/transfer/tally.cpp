/*
 * Tracks one transfer's progress for the UI. Construction reports the start, and ended is called
 * once per file to report that file and add it to the totals. failure or final_line then closes
 * the transfer with its Outcome and the line shown. All of them share totals_, the start time and
 * the count of confirmed files, and totals() adds the elapsed time on every call.
 */
#include "transfer/tally.hpp"

#include <utility>

#include "transfer/cause.hpp"

namespace skyloom {

Tally::Tally(UI& ui, Role role, std::uint64_t files, std::optional<std::uint64_t> total_bytes)
    : ui_(ui), role_(role), start_(stream_report::Clock::now()) {
  totals_.files = files;
  totals_.started = true;
  ui_.transfer_started(TransferStarted{role, files, total_bytes});
}

stream_report::FileTally Tally::file(std::uint64_t k) const {
  stream_report::FileTally file;
  // Files are numbered from one for display: k = 0 gives index 1 of count.
  file.index = k + 1;
  file.count = totals_.files;
  return file;
}

void Tally::ended(const stream_report::FileTally& file, FileResult result) {
  ui_.file_ended(FileEnded{file.index, result, file.name, file.disk_name, file.bytes, file.size});
  // Bytes count for every file, even a failed one, which is kept out of done.
  totals_.bytes += file.bytes;
  if (result == FileResult::Failed)
    return;
  // Incomplete files count as done, as confirmed and as incomplete; skipped ones count as done but
  // not as confirmed.
  ++totals_.done;
  if (result == FileResult::Skipped)
    ++totals_.skipped;
  else
    ++confirmed_;
  if (result == FileResult::Incomplete)
    ++totals_.incomplete;
}

Totals Tally::totals() const {
  Totals totals = totals_;
  totals.seconds = stream_report::seconds_since(start_);
  return totals;
}

std::string Tally::how_far() const {
  return " after " + std::to_string(totals_.done) + " of " + std::to_string(totals_.files) +
         (totals_.files == 1 ? " file" : " files");
}

Outcome Tally::failure(const std::string& context, const Error& error, bool explain) const {
  const Totals now = totals();
  const Error explained = explain ? explain_stop(error, role_, now, confirmed_) : error;
  const std::string line = context + explained.message;
  ui_.output(line);
  return Outcome{Outcome::Kind::Failed, line, explained, now};
}

Outcome Tally::final_line(std::string_view what) const {
  ui_.output(separator);
  const Totals now = totals();
  Outcome outcome{Outcome::Kind::Completed, "Transfer complete", std::nullopt, now};
  // Any incomplete file changes the outcome: 1 of 3 gives "Transfer incomplete: 1 of 3 files "
  // followed by what.
  if (now.incomplete != 0) {
    outcome.kind = Outcome::Kind::Incomplete;
    outcome.message = "Transfer incomplete: " + std::to_string(now.incomplete) + " of " +
                      std::to_string(now.files) + (now.files == 1 ? " file " : " files ") +
                      std::string(what);
  }
  ui_.output(outcome.message);
  return outcome;
}

Outcome failure(UI& ui, const std::string& context, const Error& error) {
  std::string line = context + error.message;
  ui.output(line);
  // No file moved yet, so the totals are empty.
  return Outcome{Outcome::Kind::Failed, std::move(line), error, Totals{}};
}

}  // namespace skyloom
