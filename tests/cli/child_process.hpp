#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace skyloom::testing {

// A program run as a child process with its output captured as it comes: standard output
// through a pipe, standard error through a pipe or a pseudo-terminal.
class ChildProcess {
 public:
  struct Setup {
    std::vector<std::string> arguments;    // the program first
    std::optional<std::string> input;      // standard input; the null device when absent
    bool error_on_terminal = false;        // standard error is a pseudo-terminal
    bool terminal_output_stopped = false;  // that terminal starts stopped, as after Ctrl-S
  };

  explicit ChildProcess(const Setup& setup);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Blocks until a whole line of standard output starts with the prefix and returns it, or
  // returns nothing once the output has ended without one.
  std::optional<std::string> wait_for_line(std::string_view prefix);
  void send_signal(int signal) const;
  // Lets a stopped terminal write again, as Ctrl-Q does.
  void resume_terminal_output() const;
  // Waits for the end: the exit status, or 128 + the number of the signal that ended it.
  int wait();

  [[nodiscard]] std::string output() const;
  [[nodiscard]] std::string errors() const;

 private:
  void collect(int fd, std::string& text);

  pid_t pid_ = -1;
  int terminal_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool out_closed_ = false;
  std::thread out_reader_;
  std::thread err_reader_;
};

}  // namespace skyloom::testing
