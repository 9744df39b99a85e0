/*
 * Turns the engine's UI callbacks into what the two standard streams show. Each callback that
 * touches state takes mutex_, feeds the facts to the ProgressTracker and the running Totals,
 * writes a line or JSON object to standard output, and redraws the bar on standard error. The
 * private helpers assume the lock is already held. All writing goes through write_out and
 * write_err: write_out may keep standard output in held_ while it is no terminal, and write_err
 * flushes that first, so the two streams keep their order when they share a file. finish() writes
 * last, ending with the outcome.
 */
#include "terminal_ui.hpp"

#include <algorithm>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_text.hpp"
#include "json_events.hpp"

namespace skyloom::cli {
namespace {

// Put before every line write_error sends to standard error.
constexpr std::string_view error_prefix = "skyloom-cli: ";
// ANSI erase-to-end-of-line, so a shorter bar leaves no tail of the longer one it replaces.
constexpr std::string_view erase_to_end = "\x1b[K";
constexpr std::size_t default_columns = 80;

// Asks the terminal for its width on each call, so a resized window is picked up at the next draw;
// a failed query or a width of 0 gives 80.
std::size_t terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return default_columns;
}

// Two descriptors reach one terminal when they name the same file: same device, inode and
// special-device number, as with 1 and 2 both opened on one pseudo-terminal.
bool same_device(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The line --quiet prints for an outcome; a refusal has already gone to standard error.
std::string quiet_line(const Outcome& outcome) {
  // Complete and Cancelled show the engine's own wording; only a failure gets the "Transfer
  // failed: " prefix.
  switch (outcome.kind) {
    case Outcome::Kind::Complete:
    case Outcome::Kind::Cancelled:
      return printable_line(outcome.message);
    case Outcome::Kind::Failed:
      return "Transfer failed: " + printable_line(outcome.message);
    case Outcome::Kind::Refused:
      return {};
  }
  // Reached only by a value outside the listed kinds.
  return {};
}

}  // namespace

TerminalStreams TerminalStreams::detect() {
  TerminalStreams streams;
  streams.out_is_terminal = ::isatty(streams.out) == 1;
  streams.err_is_terminal = ::isatty(streams.err) == 1;
  // Only two terminals can be the same one, so a redirected stream leaves this false.
  streams.same_terminal =
      streams.out_is_terminal && streams.err_is_terminal && same_device(streams.out, streams.err);
  return streams;
}

// The clock is a parameter so every time figure (speed, time left, redraw pacing, seconds of a
// cancel) comes from one source.
TerminalUI::TerminalUI(TerminalStreams streams, const EventPipe* events, Report report, Clock clock)
    : streams_(streams), events_(events), report_(report), clock_(std::move(clock)) {}

// With --quiet the engine's messages are dropped entirely; with --json each becomes a message
// object.
void TerminalUI::output(std::string_view message) {
  std::lock_guard lock(mutex_);
  if (report_.quiet)
    return;
  if (report_.json)
    write_out(message_event(message));
  else
    write_line(printable_line(message));
}

// Records the line even when it is not written, so finish() will not repeat it; caller holds
// mutex_.
void TerminalUI::show_failure(std::string_view line) {
  failures_shown_.emplace_back(line);
  // On one terminal the line on standard output already shows it.
  if (!(shows_lines() && streams_.same_terminal))
    write_error(printable_line(line));
}

// output() takes the lock itself, and std::mutex is not recursive, so the lock is taken only after
// it returns.
void TerminalUI::failure_line(std::string_view line) {
  output(line);
  std::lock_guard lock(mutex_);
  show_failure(line);
}

// A second call while the bar is up does nothing.
void TerminalUI::show_progress_bar() {
  std::lock_guard lock(mutex_);
  if (!shows_bar() || bar_active_)
    return;
  bar_active_ = true;
  redraw_bar(true);
}

// The bar follows the facts; the engine's whole percent of one file adds nothing to them.
void TerminalUI::update_progress_bar(std::uint8_t /*percent*/) {}

// Each transfer starts its Totals from zero, with the file count the engine announced.
void TerminalUI::transfer_started(const TransferStarted& started) {
  std::lock_guard lock(mutex_);
  started_ = clock_();
  progress_.started(started, started_);
  totals_ = Totals{};
  totals_->files = started.files;
  totals_->started = true;
  if (report_.json && !report_.quiet)
    write_out(started_event(started));
}

void TerminalUI::file_started(const FileStarted& file) {
  std::lock_guard lock(mutex_);
  progress_.file_started(file);
  // 101 is no percentage a file reaches (0 to 100), so the first chunk of each file is always
  // reported.
  reported_file_percent_ = 101;
  if (report_.json && !report_.quiet)
    write_out(file_started_event(file));
  if (bar_active_)
    redraw_bar(false);
}

void TerminalUI::file_progress(const FileProgress& progress) {
  std::lock_guard lock(mutex_);
  progress_.progress(progress, clock_());
  if (report_.json && !report_.quiet) {
    // Chunks come far more often than a reader needs; one object per whole percent of the
    // file, and always its last byte.
    const auto percent = progress.size == 0 ? 100 : progress.bytes * 100 / progress.size;
    if (percent != reported_file_percent_ || progress.bytes == progress.size) {
      reported_file_percent_ = percent;
      write_out(progress_event(progress_.figures()));
    }
  }
  if (bar_active_)
    redraw_bar(false);
}

// done counts every result but Failed, so sent, skipped and failed files give done 2 and skipped
// 1; bytes adds what crossed, not the file's size.
void TerminalUI::file_ended(const FileEnded& file) {
  std::lock_guard lock(mutex_);
  progress_.file_ended(file, clock_());
  if (totals_) {
    totals_->bytes += file.bytes;
    if (file.result != FileResult::Failed)
      ++totals_->done;
    totals_->skipped += file.result == FileResult::Skipped;
    totals_->incomplete += file.result == FileResult::Incomplete;
  }
  if (report_.json && !report_.quiet)
    write_out(file_ended_event(file, progress_.figures().files));
  if (bar_active_)
    redraw_bar(false);
}

// Runs without the lock: it only posts to the main thread, which may then call back in.
void TerminalUI::enable_ui() {
  if (events_ != nullptr)
    events_->post(Event::TransferEnded);
}

void TerminalUI::print(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!report_.quiet)
    write_lines(text);
}

// notice() differs from print() only under --quiet, where the text still reaches the user on
// standard error, ending in a newline.
void TerminalUI::notice(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!report_.quiet) {
    write_lines(text);
    return;
  }
  std::string copy(text);
  if (copy.empty() || copy.back() != '\n')
    copy += '\n';
  write_err(copy);
}

void TerminalUI::finish_progress_bar() {
  std::lock_guard lock(mutex_);
  bar_active_ = false;
  erase_bar();
}

// Held output is flushed and holding stops here because clean-up may write to standard output by
// other means; the forced redraw leaves the final share on screen before the bar goes inactive.
void TerminalUI::transfer_ended(const skyloom::Outcome& outcome) {
  std::lock_guard lock(mutex_);
  ended_ = outcome;
  holding_ = false;
  flush_held();
  // The bar stays at the share the transfer reached.
  if (bar_active_)
    redraw_bar(true);
  bar_active_ = false;
  if (outcome.kind == skyloom::Outcome::Kind::Failed)
    show_failure(outcome.message);
}

void TerminalUI::cleanup_failed(std::string_view line, const Error& /*error*/) {
  std::lock_guard lock(mutex_);
  show_failure(line);
}

// Read by the main thread while callbacks may still arrive, hence the lock.
Outcome TerminalUI::transfer_outcome() const {
  std::lock_guard lock(mutex_);
  return report_of(ended_);
}

// Held output and the bar are cleared first so the closing lines start clean.
void TerminalUI::finish(Outcome outcome) {
  std::lock_guard lock(mutex_);
  holding_ = false;
  flush_held();
  bar_active_ = false;
  erase_bar();
  // A cancel that brought no totals reports those gathered so far, timed from transfer_started to
  // now (started 2.5 s earlier gives 2.5).
  if (!outcome.totals && totals_ && outcome.kind == Outcome::Kind::Cancelled) {
    outcome.totals = totals_;
    outcome.totals->seconds = std::chrono::duration<double>(clock_() - started_).count();
  }
  if (outcome.totals && shows_lines())
    write_line(summary(*outcome.totals));
  // Exact string match against failures_shown_: the reason goes to standard error once.
  if (outcome.kind == Outcome::Kind::Failed &&
      std::find(failures_shown_.begin(), failures_shown_.end(), outcome.message) ==
          failures_shown_.end()) {
    write_error(printable_line(outcome.message));
  }
  // The outcome object or quiet line comes last, after any summary or error line.
  if (report_.json) {
    write_out(outcome_event(outcome));
  } else if (report_.quiet) {
    if (const std::string line = quiet_line(outcome); !line.empty())
      write_out(line + "\n");
  }
}

bool TerminalUI::shows_bar() const {
  return !report_.quiet && streams_.err_is_terminal;
}

bool TerminalUI::shows_lines() const {
  return !report_.quiet && !report_.json;
}

// Both streams being terminals is enough: even two different terminals may share one window.
void TerminalUI::write_line(std::string_view line) {
  // On a shared screen the bar gives way to the line and comes back below it.
  const bool shared_screen = streams_.out_is_terminal && streams_.err_is_terminal;
  if (shared_screen)
    erase_bar();
  std::string text(line);
  text += '\n';
  write_out(text);
  if (shared_screen && bar_active_)
    draw_bar();
}

// One trailing newline is dropped so "a\nb\n" makes two lines, not a third empty one.
void TerminalUI::write_lines(std::string_view text) {
  if (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  if (!report_.json) {
    write_line(text);
    return;
  }
  // One object per line: the client's own texts are messages like the engine's.
  for (;;) {
    // Splits at each newline: "a\nb" gives messages "a" and "b"; an empty text gives one empty
    // message.
    const auto end = text.find('\n');
    write_out(message_event(text.substr(0, end)));
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
}

void TerminalUI::write_error(std::string_view line) {
  erase_bar();
  std::string text(error_prefix);
  text += line;
  text += '\n';
  write_err(text);
  if (bar_active_)
    draw_bar();
}

// OutputHeld is posted only for the first text of a batch; flush_held empties held_, so the next
// batch posts again.
void TerminalUI::write_out(std::string_view text) {
  if (!holding_) {
    write_text(streams_.out, text);
    return;
  }
  const bool first = held_.empty();
  held_ += text;
  if (first && events_ != nullptr)
    events_->post(Event::OutputHeld);
}

// Flushing first keeps order when both streams lead to one file or pipe.
void TerminalUI::write_err(std::string_view text) {
  flush_held();
  write_text(streams_.err, text);
}

void TerminalUI::flush_held() {
  if (held_.empty())
    return;
  write_text(streams_.out, held_);
  held_.clear();
}

// Holding is only for a standard output that is no terminal; on a terminal each line shows at
// once.
void TerminalUI::hold_output(bool hold) {
  std::lock_guard lock(mutex_);
  holding_ = hold && !streams_.out_is_terminal;
  if (!holding_)
    flush_held();
}

void TerminalUI::flush_output() {
  std::lock_guard lock(mutex_);
  flush_held();
}

// Redrawn when the share moves, and otherwise at most a few times a second: a run of small
// files starts thousands of them a second.
void TerminalUI::redraw_bar(bool force) {
  constexpr auto redraw_interval = std::chrono::milliseconds(100);
  const auto now = clock_();
  const auto percent = progress_.figures().percent;
  if (!force && percent == drawn_percent_ && now - drawn_at_ < redraw_interval)
    return;
  drawn_at_ = now;
  drawn_percent_ = percent;
  draw_bar();
}

void TerminalUI::draw_bar() {
  const ProgressFigures figures = progress_.figures();
  std::string text = "\r";
  // Escaped for display; the figures keep the name as the engine gave it.
  text += bar_line(figures, printable_line(figures.name), terminal_columns(streams_.err));
  text += erase_to_end;
  write_err(text);
  bar_drawn_ = true;
}

// Only a bar on the current line is erased, so repeated calls write nothing more.
void TerminalUI::erase_bar() {
  if (!bar_drawn_)
    return;
  const bool shared_screen = streams_.out_is_terminal && streams_.err_is_terminal;
  // Alone on its stream, the last bar stays as a record of the file; on a shared screen it
  // makes room for the next line.
  write_err(shared_screen ? std::string("\r").append(erase_to_end) : "\n");
  bar_drawn_ = false;
}

}  // namespace skyloom::cli
