/*
 * Runs a program with posix_spawn and captures its output as it arrives. Two reader threads append
 * standard output and standard error to shared strings under one mutex, and wake waiters through a
 * condition variable. The constructor wires the pipes (or a pseudo-terminal for standard error),
 * spawns the child, writes any input and then starts the readers. wait_for_line scans the captured
 * output under the lock. wait reaps the child within a time limit and joins the readers. The
 * destructor kills and reaps a child nobody waited for. output and errors copy the text under the
 * lock, so they are complete only after wait.
 */
#include "cli/child_process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace skyloom::testing {
namespace {

// These are the XOFF and XON bytes, which the terminal acts on because IXON is set in
// open_terminal.
constexpr char stop_output = 0x13;   // Ctrl-S
constexpr char start_output = 0x11;  // Ctrl-Q
// Only keeps a broken test from hanging: no test depends on how long a child takes.
constexpr auto time_limit = std::chrono::seconds(60);

// The message reads errno when it is built, so check must run straight after the call that failed.
void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // O_CLOEXEC keeps these descriptors out of the child, except where dup2 places them on 0, 1
    // and 2; dup2 clears close-on-exec on its target.
    check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
    read = fds[0];
    write = fds[1];
  }
};

// A pseudo-terminal: the side the test reads, and the side the child writes to.
std::pair<int, int> open_terminal() {
  // grantpt and unlockpt must both succeed before the slave side can be opened by its name.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  check(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "pty");
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  check(slave >= 0, "pty slave");
  termios settings{};
  check(::tcgetattr(slave, &settings) == 0, "tcgetattr");
  // With IXON set, a stop byte written into the master blocks whatever the child writes to the
  // slave until a start byte arrives. This is how terminal_output_stopped holds a child at its
  // first write to standard error.
  settings.c_iflag |= IXON;  // Ctrl-S and Ctrl-Q stop and start output
  check(::tcsetattr(slave, TCSANOW, &settings) == 0, "tcsetattr");
  return {master, slave};
}

}  // namespace

ChildProcess::ChildProcess(const Setup& setup) {
  Pipe out;
  Pipe err;
  Pipe in;
  // By default standard error goes through its own pipe; the terminal branch replaces both ends.
  int err_target = err.write;
  int err_source = err.read;
  if (setup.error_on_terminal) {
    auto [master, slave] = open_terminal();
    terminal_ = master;
    ::close(err.write);
    err_target = slave;
    // collect closes the descriptor it reads, so it gets a duplicate. terminal_ itself stays open
    // for resume_terminal_output and for the destructor.
    err_source = ::dup(master);
    ::close(err.read);
    if (setup.terminal_output_stopped)
      check(::write(master, &stop_output, 1) == 1, "stop");
  }
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without input, standard input is /dev/null, so a child that reads gets end of file at once
  // instead of waiting.
  posix_spawn_file_actions_adddup2(&actions, setup.input ? in.read : null, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err_target, 2);
  std::vector<char*> argv;
  for (const auto& argument : setup.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program. This is why tests
  // wrap commands in /usr/bin/env.
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out.write);
  ::close(err_target);
  ::close(in.read);
  ::close(null);
  // posix_spawn returns its error number instead of setting errno, so it is copied into errno for
  // check's message.
  if (spawned != 0) {
    errno = spawned;
    check(false, "posix_spawn");
  }
  if (setup.input) {
    // Small texts only: they fit in the pipe, so this never waits for the child.
    check(::write(in.write, setup.input->data(), setup.input->size()) ==
              static_cast<ssize_t>(setup.input->size()),
          "write input");
  }
  ::close(in.write);
  // The readers start only once every descriptor is in place. Each one closes its own descriptor
  // when its stream ends.
  out_reader_ = std::thread([this, fd = out.read] { collect(fd, out_); });
  err_reader_ = std::thread([this, fd = err_source] { collect(fd, err_); });
}

ChildProcess::~ChildProcess() {
  // A child that was never reaped is killed and reaped here, so that both readers reach end of
  // stream and can be joined.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    resume_terminal_output();
    (void)wait();
  }
  if (out_reader_.joinable())
    out_reader_.join();
  if (err_reader_.joinable())
    err_reader_.join();
  if (terminal_ >= 0)
    ::close(terminal_);
}

void ChildProcess::collect(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    // The read blocks until data arrives, and returns 0 once every write end, the child's
    // included, is closed.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    // A terminal whose last writer closed it reports EIO rather than the end of the stream.
    if (n <= 0)
      break;
    std::lock_guard lock(mutex_);
    text.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  // Only the end of standard output is recorded, since wait_for_line reads nothing else.
  if (&text == &out_)
    out_closed_ = true;
  // Waiters are notified at the end too, so a wait_for_line blocked on a line that will never come
  // sees out_closed_ and returns.
  changed_.notify_all();
}

std::optional<std::string> ChildProcess::wait_for_line(std::string_view prefix) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Each wake-up rescans from the start, so any complete line matches, however long ago it
    // arrived. A trailing piece with no newline is never matched until its newline arrives.
    std::size_t start = 0;
    for (std::size_t end; (end = out_.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string_view line(out_.data() + start, end - start);
      if (line.starts_with(prefix))
        return std::string(line);
    }
    // This is checked after the scan, so a last matching line that arrived just before the stream
    // closed is still returned.
    if (out_closed_)
      return std::nullopt;
    // The deadline covers the whole call, not each wake-up. Example: output that keeps arriving
    // but never matches still ends after 60 seconds.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      ADD_FAILURE() << "no line starting with \"" << prefix << "\" within the time limit";
      return std::nullopt;
    }
  }
}

void ChildProcess::send_signal(int signal) const {
  ::kill(pid_, signal);
}

void ChildProcess::resume_terminal_output() const {
  if (terminal_ >= 0)
    (void)!::write(terminal_, &start_output, 1);
}

int ChildProcess::wait() {
  if (!status_) {
    int raw = 0;
    // A child that hangs is killed at the limit, so the test fails with a clear status instead
    // of hanging until the test runner's own time-out.
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    for (;;) {
      // WNOHANG polling every 5 ms lets the deadline be checked. An error other than EINTR also
      // ends the loop.
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR))
        break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the child did not end within the time limit; killed";
        ::kill(pid_, SIGKILL);
        resume_terminal_output();
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Example: exit(3) gives 3, and death by SIGKILL (signal 9) gives 128 + 9 = 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // After the readers are joined, output() and errors() hold everything written before the
    // streams closed.
    if (out_reader_.joinable())
      out_reader_.join();
    if (err_reader_.joinable())
      err_reader_.join();
  }
  // The status is kept in status_, so later calls, and the destructor, return without waiting
  // again.
  return *status_;
}

std::string ChildProcess::output() const {
  // The text is copied under the lock because a reader thread may still be appending to it.
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::errors() const {
  std::lock_guard lock(mutex_);
  return err_;
}

}  // namespace skyloom::testing
