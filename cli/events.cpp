#include "events.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace skyloom::cli {
namespace {

// The only state the signal handler touches: a descriptor, written once before installation.
volatile sig_atomic_t signal_fd = -1;

extern "C" void on_termination_signal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal == SIGHUP ? Event::HungUp : Event::Interrupted);
  if (signal_fd >= 0)
    (void)!::write(signal_fd, &byte, 1);
  errno = saved;
}

extern "C" void on_broken_pipe(int) {}

}  // namespace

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

Status install_signal_handlers(const EventPipe& events) {
  // The handler writes to its own duplicate, so it never depends on the pipe object's life.
  const int fd = ::fcntl(events.write_fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0)
    return fail_errno(errno);
  signal_fd = fd;
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0 ||
      ::sigaction(SIGHUP, &action, nullptr) != 0) {
    return fail_errno(errno);
  }
  // A handler rather than SIG_IGN: an ignored SIGPIPE would be inherited by nmcli and the
  // gateway pipeline, a handler is reset when they start.
  action.sa_handler = on_broken_pipe;
  if (::sigaction(SIGPIPE, &action, nullptr) != 0)
    return fail_errno(errno);
  return {};
}

void restore_default_signals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

}  // namespace skyloom::cli
