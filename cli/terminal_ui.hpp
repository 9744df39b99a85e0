#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ui.hpp"
#include "events.hpp"
#include "outcome.hpp"
#include "printable.hpp"
#include "progress.hpp"

namespace skyloom::cli {

// Where the client writes, and which of the two streams are terminals (only a terminal gets
// control characters: the in-place progress bar and the colours of a QR code).
struct TerminalStreams {
  int out = 1;
  int err = 2;
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  // Both streams are one terminal, so a line written to both would show twice.
  bool same_terminal = false;

  [[nodiscard]] static TerminalStreams detect();
};

// What standard output carries: every message as a line as the engine words it (the default),
// or one JSON object per message, progress step and outcome; --quiet keeps only the outcome.
struct Report {
  bool json = false;
  bool quiet = false;
};

// The engine's UI on a terminal or in a script. Messages go to standard output as `report`
// says; the lines the engine reports as failures (the one that stopped the transfer, those of
// its clean-up) also go to standard error, prefixed "skyloom-cli: ". On a terminal, a progress
// bar on standard error shows the whole transfer's share (where the total is known), bytes,
// speed, time left and the current file's place and name, redrawn in place. Every figure comes
// from the engine's facts, never from its lines. It also tells the main thread when the
// transfer task has ended, and how it went.
class TerminalUI final : public UI {
 public:
  using Clock = std::function<ProgressTracker::Clock::time_point()>;

  TerminalUI(TerminalStreams streams, const EventPipe* events, Report report = {},
             Clock clock = ProgressTracker::Clock::now);

  void output(std::string_view message) override;
  void show_progress_bar() override;
  void update_progress_bar(std::uint8_t percent) override;
  void enable_ui() override;
  void transfer_started(const TransferStarted& started) override;
  void file_started(const FileStarted& file) override;
  void file_progress(const FileProgress& progress) override;
  void file_ended(const FileEnded& file) override;
  void transfer_ended(const skyloom::Outcome& outcome) override;
  void cleanup_failed(std::string_view line, const Error& error) override;

  // The client's own text, written as it is (it may hold several lines). Left out by --quiet.
  void print(std::string_view text);
  // Text the user must see to go on (a generated password, its QR code): with --quiet, where
  // standard output is kept for the outcome, it goes to standard error.
  void notice(std::string_view text);
  // Ends the bar's line so that what follows starts on a fresh one.
  void finish_progress_bar();
  // How the transfer went, as the engine said when it ended.
  [[nodiscard]] Outcome transfer_outcome() const;
  // Reports the end: how far the transfer got ("3 files, 1.2 MB in 2.0 s") as a line, the
  // outcome's line (--quiet) or object (--json, with the totals), and a failure's reason on
  // standard error unless a line there already said it. A cancelled transfer's totals are the
  // ones its facts gave so far.
  void finish(Outcome outcome);
  // A line about the transfer that reports a failure of the client's own (not the engine's):
  // shown like the engine's failure lines.
  void failure_line(std::string_view line);

  // While a transfer runs, what goes to a standard output that is no terminal (a file, a pipe)
  // is held and written in one piece by flush_output(): a run of many small files then costs
  // one write for many lines instead of one per line. The first line held posts OutputHeld, so
  // the main thread can flush within a moment; nothing is held past a write to standard error,
  // which could share the destination, nor past the transfer's end (transfer_ended), after
  // which the clean-up may write to standard output by other means. Holding ends with
  // hold_output(false), which flushes.
  void hold_output(bool hold);
  void flush_output();

 private:
  void write_line(std::string_view line);
  void write_lines(std::string_view text);
  void write_error(std::string_view line);
  void write_out(std::string_view text);
  void write_err(std::string_view text);
  void flush_held();
  void draw_bar();
  void redraw_bar(bool force);
  void show_failure(std::string_view line);
  void erase_bar();
  [[nodiscard]] bool shows_bar() const;
  [[nodiscard]] bool shows_lines() const;

  const TerminalStreams streams_;
  const EventPipe* const events_;
  const Report report_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::optional<skyloom::Outcome> ended_;
  ProgressTracker progress_;
  std::optional<Totals> totals_;  // from the facts so far, once the transfer started
  ProgressTracker::Clock::time_point started_{};
  ProgressTracker::Clock::time_point drawn_at_{};
  std::optional<unsigned> drawn_percent_;
  std::uint64_t reported_file_percent_ = 101;  // of the current file, as --json last said
  std::vector<std::string> failures_shown_;    // lines already on standard error
  bool bar_active_ = false;                    // a file's contents are moving
  bool bar_drawn_ = false;  // the bar occupies the current line of standard error
  bool holding_ = false;    // standard output is held (see hold_output)
  std::string held_;        // what standard output has yet to get
};

}  // namespace skyloom::cli
