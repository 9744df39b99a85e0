#include "password_prompt.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "arguments.hpp"
#include "fd_text.hpp"

namespace skyloom::cli {
namespace {

constexpr std::string_view prompt_text = "Password shown on the other device: ";
// Far beyond any password a hotspot accepts; a stream without line breaks ends here.
constexpr std::size_t longest_line = 4096;

// Echo off for as long as it lives.
class HiddenInput {
 public:
  explicit HiddenInput(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0)
      return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~HiddenInput() {
    if (active_)
      ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// One line without its line break, or why there is none.
PromptResult read_line(int in, const EventPipe& events) {
  std::string line;
  for (;;) {
    pollfd entries[2] = {{in, POLLIN, 0}, {events.read_fd(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return refused("cannot read the password: " + std::string(std::strerror(errno)));
    }
    if (entries[1].revents != 0) {
      if (const auto event = events.take();
          event && (*event == Event::Interrupted || *event == Event::HungUp)) {
        const bool hung_up = *event == Event::HungUp;
        return refused(std::string(hung_up ? hung_up_message : cancelled_reply),
                       hung_up ? exit_hung_up : exit_cancelled);
      }
    }
    if (entries[0].revents == 0)
      continue;
    char buffer[256];
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n < 0)
      return refused("cannot read the password: " + std::string(std::strerror(errno)));
    if (n == 0)
      return refused("no password given (the input ended)");
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    if (const auto end = chunk.find('\n'); end != std::string_view::npos) {
      line += chunk.substr(0, end);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      return line;
    }
    line += chunk;
    if (line.size() > longest_line)
      return refused("the password is too long");
  }
}

}  // namespace

PromptResult prompt_password(int in, int err, const EventPipe& events) {
  PromptResult result;
  if (::isatty(in) == 1) {
    {
      // Echo goes off before the prompt shows, so nothing typed after it is ever visible.
      HiddenInput hidden(in);
      write_text(err, prompt_text);
      result = read_line(in, events);
    }
    // The Enter key was not echoed either.
    write_text(err, "\n");
  } else {
    result = read_line(in, events);
  }
  if (result && count_characters(*result) < minimum_password_length) {
    return refused("Must enter password from the other device (at least 8 characters).");
  }
  return result;
}

}  // namespace skyloom::cli
