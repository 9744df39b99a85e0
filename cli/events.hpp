#pragma once

#include <chrono>
#include <optional>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "base/error.hpp"

namespace skyloom::cli {

// What wakes the main thread: the end of the transfer or lines held for standard output (both
// posted by the terminal UI from the transfer's thread), a termination signal, or the loss of
// the terminal (both posted by the signal watch).
enum class Event : char { TransferEnded = 'e', OutputHeld = 'o', Interrupted = 'i', HungUp = 'h' };

// A self-pipe: posting is one write(2), safe from any thread; the main thread waits on the read
// end together with whatever else it polls (the password prompt polls the input beside it).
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
// and keeps SIGPIPE from ending the program (a closed standard output must not cut a transfer
// short and leave its hotspot behind). The signals are taken by a signal set on an io_context
// of its own thread; child processes start with the defaults.
class SignalWatch {
 public:
  SignalWatch() = default;
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Starts watching; `events` must outlive the watch.
  [[nodiscard]] Status start(const EventPipe& events);
  // Gives SIGINT and SIGTERM their default effect again, so a second signal ends the program
  // at once while a cancellation is under way. SIGHUP stays watched: a terminal that goes away
  // during a cancellation must not cut short the profile's deletion.
  void restore_default_interrupts();

 private:
  void watch(const EventPipe& events);

  asio::io_context io_;
  asio::signal_set signals_{io_};
  std::thread thread_;
};

}  // namespace skyloom::cli
