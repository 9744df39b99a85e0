#include "events.hpp"

#include <cerrno>
#include <csignal>
#include <future>

#include <asio/post.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace skyloom::cli {

EventPipe::~EventPipe() {
  if (read_fd_ >= 0)
    ::close(read_fd_);
  if (write_fd_ >= 0)
    ::close(write_fd_);
}

Status EventPipe::open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return fail_errno(errno);
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  return {};
}

void EventPipe::post(Event event) const {
  const char byte = static_cast<char>(event);
  // A full pipe already holds more wake-ups than the reader needs, so a lost byte is harmless.
  (void)!::write(write_fd_, &byte, 1);
}

std::optional<Event> EventPipe::take() const {
  char byte = 0;
  if (::read(read_fd_, &byte, 1) != 1)
    return std::nullopt;
  return static_cast<Event>(byte);
}

std::optional<Event> EventPipe::wait_for(std::chrono::milliseconds timeout) const {
  pollfd entry{read_fd_, POLLIN, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready <= 0)
    return std::nullopt;
  return take();
}

namespace {

// asio installs its handler without SA_RESTART. A signal may land on any thread, and must not
// fail the system call that thread is in (the engine's reads, a wait for nmcli) with EINTR.
bool restart_interrupted_calls(int signal) {
  struct sigaction action {};
  if (::sigaction(signal, nullptr, &action) != 0)
    return false;
  action.sa_flags |= SA_RESTART;
  return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

SignalWatch::~SignalWatch() {
  io_.stop();
  if (thread_.joinable())
    thread_.join();
}

Status SignalWatch::start(const EventPipe& events) {
  // SIGPIPE is taken and dropped rather than ignored: an ignored SIGPIPE would be inherited by
  // nmcli and the gateway pipeline, a handler is reset when they start.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    std::error_code ec;
    signals_.add(signal, ec);
    if (ec)
      return fail(ec);
    if (!restart_interrupted_calls(signal))
      return fail_errno(errno);
  }
  watch(events);
  thread_ = std::thread([this] { io_.run(); });
  return {};
}

void SignalWatch::watch(const EventPipe& events) {
  signals_.async_wait([this, &events](const std::error_code& ec, int signal) {
    if (ec)
      return;
    if (signal == SIGHUP)
      events.post(Event::HungUp);
    else if (signal != SIGPIPE)
      events.post(Event::Interrupted);
    watch(events);
  });
}

void SignalWatch::restore_default_interrupts() {
  // The set belongs to its thread; the caller goes on only once the defaults are back.
  std::promise<void> done;
  asio::post(io_, [this, &done] {
    std::error_code ignored;
    signals_.remove(SIGINT, ignored);
    signals_.remove(SIGTERM, ignored);
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace skyloom::cli
