#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "events.hpp"
#include "transfer/ui.hpp"

namespace skyloom::cli {

// Where the client writes, and which of the two streams are terminals (only a terminal gets
// control characters: the in-place progress bar and the colours of a QR code).
struct TerminalStreams {
  int out = 1;
  int err = 2;
  bool out_is_terminal = false;
  bool err_is_terminal = false;

  [[nodiscard]] static TerminalStreams detect();
};

enum class Outcome { Running, Succeeded, Failed };

// A message as one printable line: line breaks at its end are dropped, and every other control
// character (C0, DEL, C1) is written as \xNN, so a name chosen by the peer can neither drive
// the terminal nor forge a line of its own.
[[nodiscard]] std::string printable_line(std::string_view message);

// The engine's UI on a terminal: each message a line on standard output; on a terminal, one
// progress bar on standard error, redrawn in place. It also tells the main thread when the
// transfer task has ended and whether it succeeded: "Transfer complete" with no "Error ..."
// line before it.
class TerminalUI final : public UI {
 public:
  TerminalUI(TerminalStreams streams, const EventPipe* events);

  void output(std::string_view message) override;
  void show_progress_bar() override;
  void update_progress_bar(std::uint8_t percent) override;
  void enable_ui() override;

  // The client's own text, written as it is (it may hold several lines).
  void print(std::string_view text);
  // Ends the bar's line so that what follows starts on a fresh one.
  void finish_progress_bar();
  [[nodiscard]] Outcome outcome() const;

 private:
  void write_line(std::string_view line);
  void draw_bar();
  void erase_bar();

  const TerminalStreams streams_;
  const EventPipe* const events_;
  mutable std::mutex mutex_;
  std::string file_name_;
  unsigned percent_ = 0;
  bool bar_active_ = false;  // a file's contents are moving
  bool bar_drawn_ = false;   // the bar occupies the current line of standard error
  bool complete_ = false;
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace skyloom::cli
