#pragma once

#include <chrono>
#include <optional>

#include "base/error.hpp"

namespace skyloom::cli {

// What wakes the main thread: the end of the transfer or lines held for standard output (both
// posted by the terminal UI from the transfer's thread), a termination signal, or the loss of
// the terminal (both posted by the signal handlers).
enum class Event : char { TransferEnded = 'e', OutputHeld = 'o', Interrupted = 'i', HungUp = 'h' };

// A self-pipe: posting is one write(2), safe from a signal handler and from any thread; the
// main thread waits on the read end together with whatever else it polls.
class EventPipe {
 public:
  EventPipe() = default;
  ~EventPipe();
  EventPipe(const EventPipe&) = delete;
  EventPipe& operator=(const EventPipe&) = delete;

  [[nodiscard]] Status open();
  void post(Event event) const;
  // The next event, or nothing once the time has passed.
  [[nodiscard]] std::optional<Event> wait_for(std::chrono::milliseconds timeout) const;
  [[nodiscard]] int read_fd() const { return read_fd_; }
  [[nodiscard]] int write_fd() const { return write_fd_; }
  // Takes one posted event off the pipe, if there is one.
  [[nodiscard]] std::optional<Event> take() const;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Turns SIGINT and SIGTERM into Interrupted events and SIGHUP into a HungUp event on the pipe,
// and keeps SIGPIPE from ending the program (a closed standard output must not cut a transfer short
// and leave its hotspot behind). The handlers only write one byte; child processes start with the
// defaults.
[[nodiscard]] Status install_signal_handlers(const EventPipe& events);

// Gives SIGINT and SIGTERM their default effect again, so a second signal ends the program
// at once while a cancellation is under way. SIGHUP keeps its handler: a terminal that goes
// away during a cancellation must not cut short the profile's deletion.
void restore_default_signals();

}  // namespace skyloom::cli
