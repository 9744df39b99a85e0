#include "terminal_ui.hpp"

#include <cerrno>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

#include "fd_text.hpp"

namespace skyloom::cli {
namespace {

constexpr std::string_view complete_message = "Transfer complete";
constexpr std::string_view error_prefix = "Error ";
constexpr std::string_view name_marker = "Filename: ";
constexpr std::string_view erase_to_end = "\x1b[K";
constexpr std::size_t bar_cells = 30;
constexpr std::size_t default_columns = 80;

std::size_t terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return default_columns;
}

void append_escaped(std::string& out, unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", value);
  out += text;
}

// The first characters of a UTF-8 text that fit in a number of columns, counting one column
// per character.
std::string_view fit_columns(std::string_view text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      continue;
    if (characters++ == columns)
      return text.substr(0, i);
  }
  return text;
}

}  // namespace

TerminalStreams TerminalStreams::detect() {
  TerminalStreams streams;
  streams.out_is_terminal = ::isatty(streams.out) == 1;
  streams.err_is_terminal = ::isatty(streams.err) == 1;
  return streams;
}

std::string printable_line(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  std::string line;
  line.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    if (byte < 0x20 || byte == 0x7F) {
      append_escaped(line, byte);
    } else if (byte == 0xC2 && i + 1 < message.size() &&
               static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9F) {
      // U+0080 to U+009F: the C1 controls, which some terminals obey like escapes.
      append_escaped(line, static_cast<unsigned char>(message[++i]));
    } else {
      line += static_cast<char>(byte);
    }
  }
  return line;
}

TerminalUI::TerminalUI(TerminalStreams streams, const EventPipe* events)
    : streams_(streams), events_(events) {}

void TerminalUI::output(std::string_view message) {
  std::lock_guard lock(mutex_);
  if (message == complete_message && !failed_)
    complete_ = true;
  if (message.starts_with(error_prefix) && !complete_)
    failed_ = true;
  if (const auto at = message.find(name_marker); at != std::string_view::npos) {
    file_name_ = printable_line(message.substr(at + name_marker.size()));
  }
  write_line(printable_line(message));
}

void TerminalUI::show_progress_bar() {
  std::lock_guard lock(mutex_);
  if (!streams_.err_is_terminal)
    return;
  bar_active_ = true;
  percent_ = 0;
  draw_bar();
}

void TerminalUI::update_progress_bar(std::uint8_t percent) {
  std::lock_guard lock(mutex_);
  if (!streams_.err_is_terminal)
    return;
  const unsigned value = percent > 100 ? 100 : percent;
  // Chunks arrive far more often than the figure changes; redraw only when it does.
  if (bar_drawn_ && value == percent_)
    return;
  percent_ = value;
  bar_active_ = value < 100;
  draw_bar();
}

void TerminalUI::enable_ui() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  if (events_ != nullptr)
    events_->post(Event::TransferEnded);
}

void TerminalUI::print(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (text.empty() || text.back() != '\n') {
    write_line(text);
    return;
  }
  text.remove_suffix(1);
  write_line(text);
}

void TerminalUI::finish_progress_bar() {
  std::lock_guard lock(mutex_);
  bar_active_ = false;
  erase_bar();
}

Outcome TerminalUI::outcome() const {
  std::lock_guard lock(mutex_);
  if (!ended_)
    return Outcome::Running;
  return complete_ && !failed_ ? Outcome::Succeeded : Outcome::Failed;
}

void TerminalUI::write_line(std::string_view line) {
  // On a shared screen the bar gives way to the line and comes back below it.
  const bool shared_screen = streams_.out_is_terminal && streams_.err_is_terminal;
  if (shared_screen)
    erase_bar();
  std::string text(line);
  text += '\n';
  write_text(streams_.out, text);
  if (shared_screen && bar_active_)
    draw_bar();
}

void TerminalUI::draw_bar() {
  const std::size_t filled = percent_ * bar_cells / 100;
  char figure[8];
  std::snprintf(figure, sizeof figure, "%3u%%", percent_);
  std::string text = "\r[";
  text.append(filled, '#');
  text.append(bar_cells - filled, '-');
  text += "] ";
  text += figure;
  const std::size_t used = text.size() - 1;
  const std::size_t columns = terminal_columns(streams_.err);
  // One column stays free so the cursor never wraps onto a new line.
  if (!file_name_.empty() && columns > used + 2) {
    text += ' ';
    text += fit_columns(file_name_, columns - used - 2);
  }
  text += erase_to_end;
  write_text(streams_.err, text);
  bar_drawn_ = true;
}

void TerminalUI::erase_bar() {
  if (!bar_drawn_)
    return;
  const bool shared_screen = streams_.out_is_terminal && streams_.err_is_terminal;
  // Alone on its stream, the last bar stays as a record of the file; on a shared screen it
  // makes room for the next line.
  write_text(streams_.err, shared_screen ? std::string("\r").append(erase_to_end) : "\n");
  bar_drawn_ = false;
}

}  // namespace skyloom::cli
