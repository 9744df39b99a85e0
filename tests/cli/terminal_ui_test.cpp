#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "terminal_ui.hpp"

namespace skyloom::cli {
namespace {

// Catches what the UI writes to its two streams through real pipes.
class Capture {
 public:
  Capture() {
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(::pipe2(err_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  ~Capture() {
    for (int fd : {out_[0], out_[1], err_[0], err_[1]})
      ::close(fd);
  }
  [[nodiscard]] TerminalStreams streams(bool out_terminal, bool err_terminal) const {
    return {out_[1], err_[1], out_terminal, err_terminal};
  }
  [[nodiscard]] std::string out() const { return drain(out_[0]); }
  [[nodiscard]] std::string err() const { return drain(err_[0]); }

 private:
  static std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, n);
    return text;
  }
  int out_[2];
  int err_[2];
};

bool has_control_characters(const std::string& text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n') || c == 0x7F)
      return true;
  }
  return false;
}

TEST(PrintableLine, EscapesControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"Filename: a.txt", "Filename: a.txt"},
      {"trailing break\n", "trailing break"},
      {"windows break\r\n", "windows break"},
      {"Filename: a\nTransfer complete", "Filename: a\\x0aTransfer complete"},
      {"\x1b]0;owned\x07 title", "\\x1b]0;owned\\x07 title"},
      {"tab\there del\x7f", "tab\\x09here del\\x7f"},
      {"c1 \xC2\x9B"
       "31m",
       "c1 \\x9b31m"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD", "caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD"},
  };
  for (const auto& [message, line] : cases)
    EXPECT_EQ(printable_line(message), line) << line;
}

TEST(TerminalUI, WithoutTerminalsPrintsPlainLinesOnly) {
  Capture capture;
  TerminalUI ui(capture.streams(false, false), nullptr);
  ui.output("Sending file 1 of 1. Filename: \x1b[2Jbad.txt");
  ui.show_progress_bar();
  ui.update_progress_bar(40);
  ui.update_progress_bar(100);
  ui.output("Transfer complete");
  ui.finish_progress_bar();
  const std::string out = capture.out();
  EXPECT_EQ(out, "Sending file 1 of 1. Filename: \\x1b[2Jbad.txt\nTransfer complete\n");
  EXPECT_FALSE(has_control_characters(out));
  EXPECT_EQ(capture.err(), "");
}

TEST(TerminalUI, BarOnItsOwnTerminalIsRedrawnInPlace) {
  Capture capture;
  TerminalUI ui(capture.streams(false, true), nullptr);
  ui.output("Filename: docs/report.pdf");
  ui.show_progress_bar();
  ui.update_progress_bar(40);
  ui.update_progress_bar(40);  // no change, no redraw
  ui.update_progress_bar(100);
  ui.output("Receiving took 1.00 seconds");
  ui.finish_progress_bar();
  EXPECT_EQ(capture.out(), "Filename: docs/report.pdf\nReceiving took 1.00 seconds\n");
  const std::string err = capture.err();
  const std::string full(30, '#');
  EXPECT_EQ(err, "\r[" + std::string(30, '-') + "]   0% docs/report.pdf\x1b[K" + "\r[" +
                     std::string(12, '#') + std::string(18, '-') + "]  40% docs/report.pdf\x1b[K" +
                     "\r[" + full + "] 100% docs/report.pdf\x1b[K" + "\n");
}

TEST(TerminalUI, BarMakesWayForLinesOnASharedScreen) {
  Capture capture;
  TerminalUI ui(capture.streams(true, true), nullptr);
  ui.output("Sending file 1 of 2. Filename: a");
  ui.show_progress_bar();
  ui.update_progress_bar(50);
  ui.output("Hit EOF");
  const std::string err = capture.err();
  // Drawn at 0 and 50, erased for the line, drawn again at 50 below it.
  EXPECT_EQ(err.find("\r\x1b[K"), err.rfind("\r\x1b[K"));
  EXPECT_LT(err.find(" 50% a"), err.find("\r\x1b[K"));
  EXPECT_GT(err.rfind(" 50% a"), err.find("\r\x1b[K"));
  EXPECT_EQ(capture.out(), "Sending file 1 of 2. Filename: a\nHit EOF\n");
}

TEST(TerminalUI, OutcomeFollowsTheMessages) {
  const std::pair<std::vector<std::string>, Outcome> cases[] = {
      {{"Connection accepted", "Transfer complete"}, Outcome::Succeeded},
      // A profile that cannot be removed after the files arrived does not undo the transfer.
      {{"Transfer complete", "Error stopping hotspot: gone"}, Outcome::Succeeded},
      {{"Error receiving file: Decryption error", "Transfer complete"}, Outcome::Failed},
      {{"Error connecting to peer: Could not start hotspot: no radio"}, Outcome::Failed},
      {{"Failed to shut down TCP stream."}, Outcome::Failed},
      {{"Filename: Transfer complete"}, Outcome::Failed},
  };
  for (const auto& [messages, expected] : cases) {
    Capture capture;
    EventPipe events;
    ASSERT_TRUE(events.open());
    TerminalUI ui(capture.streams(false, false), &events);
    for (const auto& message : messages)
      ui.output(message);
    EXPECT_EQ(ui.outcome(), Outcome::Running);
    ui.enable_ui();
    EXPECT_EQ(ui.outcome(), expected) << messages.front();
    EXPECT_EQ(events.take(), Event::TransferEnded);
  }
}

}  // namespace
}  // namespace skyloom::cli
