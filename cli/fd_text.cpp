/*
 * Loops write(2) over the remaining text, retrying on EINTR and skipping past each short write
 * until done or failed.
 */
#include "fd_text.hpp"

#include <cerrno>

#include <unistd.h>

namespace skyloom::cli {

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace skyloom::cli
