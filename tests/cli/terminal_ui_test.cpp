#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// Bidirectional controls and zero-width characters would let a peer's name read as another
// one ("rlo\u202Efdp.exe" shows as "rloexe.pdf"); each is shown as its code point.
// The shared table of cases: the page's test reads the same file.
TEST(PrintableLine, EscapesInvisibleCharactersAsTheSharedTableSays) {
  std::ifstream in(SKYLOOM_INVISIBLE_NAMES);
  const auto table = nlohmann::json::parse(in);
  ASSERT_GT(table.at("cases").size(), 10u);
  for (const auto& c : table.at("cases")) {
    const std::string name = c.at("name");
    EXPECT_EQ(printable_line(name), c.at("shown").get<std::string>()) << name;
  }
  // Bytes that are not UTF-8 pass as before; a cut sequence is no control.
  EXPECT_EQ(printable_line("bad \xE2\x80 end \xFF"), "bad \xE2\x80 end \xFF");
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

// A clock the test moves by hand, so speeds and times left are exact.
struct ManualClock {
  ProgressTracker::Clock::time_point now{};
  TerminalUI::Clock function() {
    return [this] { return now; };
  }
};

// The bar follows the whole transfer from the facts: a sender knows the total, so it shows the
// share of all files; the lines play no part.
TEST(TerminalUI, BarOnItsOwnTerminalIsRedrawnInPlace) {
  Capture capture;
  ManualClock clock;
  TerminalUI ui(capture.streams(false, true), nullptr, {}, clock.function());
  ui.transfer_started({Role::Send, 3, 10'000'000});
  ui.file_started({1, 3, "a", 1'000'000});
  ui.file_progress({1, 1'000'000, 1'000'000});
  ui.file_ended({1, FileResult::Sent, "a", "/src/a", 1'000'000, 1'000'000});
  ui.file_started({2, 3, "docs/report.pdf", 5'000'000});
  ui.output("File size: 99.00GB");  // a line, not a figure
  ui.show_progress_bar();
  clock.now += std::chrono::seconds(1);
  ui.file_progress({2, 1'000'000, 5'000'000});
  clock.now += std::chrono::milliseconds(10);
  ui.file_progress({2, 1'000'001, 5'000'000});  // the same share, too soon: no redraw
  clock.now += std::chrono::seconds(1);
  ui.file_progress({2, 5'000'000, 5'000'000});
  ui.finish_progress_bar();
  EXPECT_EQ(capture.out(), "File size: 99.00GB\n");
  const std::string err = capture.err();
  // At 2 MB of 10 MB after one second: 2 MB/s over what crossed, 8 MB left, so 4 seconds.
  EXPECT_EQ(err, "\r[" + std::string(1, '#') + std::string(15, '-') +
                     "]  10% 1.00MB/10.00MB 2/3 docs/report.pdf\x1b[K" + "\r[" +
                     std::string(3, '#') + std::string(13, '-') +
                     "]  20% 2.00MB/10.00MB 2.00MB/s 0:04 left 2/3 docs/report.pdf\x1b[K" + "\r[" +
                     std::string(9, '#') + std::string(7, '-') +
                     "]  60% 6.00MB/10.00MB 2.99MB/s 0:01 left 2/3 docs/report.pdf\x1b[K" + "\n");
}

// A receiver does not know the total: no share, no time left, only what is known.
TEST(TerminalUI, ReceiverBarShowsNoMadeUpShare) {
  Capture capture;
  ManualClock clock;
  TerminalUI ui(capture.streams(false, true), nullptr, {}, clock.function());
  ui.transfer_started({Role::Receive, 2, std::nullopt});
  ui.file_started({1, 2, "x.bin", 3'000'000});
  ui.show_progress_bar();
  clock.now += std::chrono::seconds(1);
  ui.file_progress({1, 1'500'000, 3'000'000});
  const std::string err = capture.err();
  EXPECT_EQ(err, "\r0 bytes 1/2 x.bin\x1b[K\r1.50MB 1.50MB/s 1/2 x.bin\x1b[K");
}

TEST(TerminalUI, BarMakesWayForLinesOnASharedScreen) {
  Capture capture;
  TerminalUI ui(capture.streams(true, true), nullptr);
  ui.transfer_started({Role::Send, 2, 20});
  ui.output("Sending file 1 of 2. Filename: a");
  ui.file_started({1, 2, "a", 20});
  ui.show_progress_bar();
  ui.file_progress({1, 10, 20});
  ui.output("Hit EOF");
  const std::string err = capture.err();
  // Drawn at 0 and 50, erased for the line, drawn again at 50 below it.
  EXPECT_EQ(err.find("\r\x1b[K"), err.rfind("\r\x1b[K"));
  EXPECT_LT(err.find(" 50% 10 bytes/20 bytes 1/2 a"), err.find("\r\x1b[K"));
  EXPECT_GT(err.rfind(" 50% 10 bytes/20 bytes 1/2 a"), err.find("\r\x1b[K"));
  EXPECT_EQ(capture.out(), "Sending file 1 of 2. Filename: a\nHit EOF\n");
}

// The report follows the engine's outcome, not the lines: a clean-up failure after the files
// arrived does not undo the transfer, and a line that merely reads like an outcome changes
// nothing.
TEST(TerminalUI, OutcomeFollowsTheEngine) {
  using Kind = Outcome::Kind;
  using Ended = skyloom::Outcome::Kind;
  struct Case {
    std::vector<std::string> messages;
    std::optional<skyloom::Outcome> ended;
    std::vector<std::string> clean_up;
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {{"Connection accepted", "Transfer complete"},
       skyloom::Outcome{Ended::Completed, "Transfer complete"},
       {},
       Kind::Complete,
       "Transfer complete"},
      {{"Transfer complete"},
       skyloom::Outcome{Ended::Completed, "Transfer complete"},
       {"Error stopping hotspot: gone"},
       Kind::Complete,
       "Transfer complete"},
      {{"Error receiving file: Decryption error"},
       skyloom::Outcome::failed("Error receiving file: Decryption error",
                                Error{"Decryption error", ErrorKind::Peer}),
       {"Failed to shut down TCP stream."},
       Kind::Failed,
       "Error receiving file: Decryption error"},
      {{"Error connecting to peer: Could not start hotspot: no radio"},
       skyloom::Outcome::failed("Error connecting to peer: Could not start hotspot: no radio",
                                Error{"Could not start hotspot: no radio", ErrorKind::Io}),
       {"Error stopping hotspot: unknown connection"},
       Kind::Failed,
       "Error connecting to peer: Could not start hotspot: no radio"},
      {{"Filename: Transfer complete", "Transfer complete"},
       std::nullopt,
       {},
       Kind::Failed,
       "The transfer ended before it completed"},
      {{"Receiving file 1 of 1.",
        "=========================", "Transfer incomplete: 1 of 1 file did not arrive whole"},
       skyloom::Outcome{Ended::Incomplete, "Transfer incomplete: 1 of 1 file did not arrive whole"},
       {"Error stopping hotspot: gone"},
       Kind::Failed,
       "Transfer incomplete: 1 of 1 file did not arrive whole"},
      {{}, std::nullopt, {}, Kind::Failed, "The transfer ended before it completed"},
  };
  for (const auto& c : cases) {
    Capture capture;
    EventPipe events;
    ASSERT_TRUE(events.open());
    TerminalUI ui(capture.streams(false, false), &events);
    for (const auto& message : c.messages)
      ui.output(message);
    if (c.ended)
      ui.transfer_ended(*c.ended);
    for (const auto& message : c.clean_up)
      ui.output(message);
    ui.enable_ui();
    const Outcome outcome = ui.transfer_outcome();
    EXPECT_EQ(outcome.kind, c.kind) << c.message;
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.exit_status, c.kind == Kind::Complete ? 0 : 1) << c.message;
    EXPECT_EQ(events.take(), Event::TransferEnded);
  }
}

TEST(TerminalUI, FailureLinesAlsoGoToStandardError) {
  Capture capture;
  TerminalUI ui(capture.streams(false, false), nullptr);
  ui.output("Joining hotspot skyloom_0aff");
  ui.output("Error sending file: Broken pipe");
  ui.transfer_ended(skyloom::Outcome::failed("Error sending file: Broken pipe",
                                             Error{"Broken pipe", ErrorKind::Peer}));
  ui.output("Error stopping hotspot: Error: unknown connection 'skyloom_0aff'.");
  ui.cleanup_failed("Error stopping hotspot: Error: unknown connection 'skyloom_0aff'.",
                    Error{"Error: unknown connection 'skyloom_0aff'.", ErrorKind::Io});
  // A line that merely reads like a failure is only a line.
  ui.output("Error: this is not a failure of the transfer");
  ui.finish(ui.transfer_outcome());
  // Standard output keeps every line; standard error has the failures, once each.
  EXPECT_EQ(capture.out(),
            "Joining hotspot skyloom_0aff\nError sending file: Broken pipe\n"
            "Error stopping hotspot: Error: unknown connection 'skyloom_0aff'.\n"
            "Error: this is not a failure of the transfer\n");
  EXPECT_EQ(capture.err(),
            "skyloom-cli: Error sending file: Broken pipe\n"
            "skyloom-cli: Error stopping hotspot: Error: unknown connection 'skyloom_0aff'.\n");
}

// Held lines reach a standard output that is no terminal in one piece, in their order with
// standard error (here the same pipe, as with 2>&1), and never after the transfer's last line.
TEST(TerminalUI, HeldLinesLeaveTogetherInOrder) {
  int both[2];
  ASSERT_EQ(::pipe2(both, O_CLOEXEC | O_NONBLOCK), 0);
  const auto drain = [&] {
    std::string text(4096, '\0');
    const ssize_t n = ::read(both[0], text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  };
  EventPipe events;
  ASSERT_TRUE(events.open());
  TerminalUI ui({both[1], both[1], false, false}, &events);
  ui.hold_output(true);
  ui.output("Receiving file 1 of 3.");
  ui.output("Filename: a");
  EXPECT_EQ(drain(), "");
  // One notice for the first held line, none for the next ones.
  EXPECT_EQ(events.take(), Event::OutputHeld);
  EXPECT_EQ(events.take(), std::nullopt);
  ui.flush_output();
  EXPECT_EQ(drain(), "Receiving file 1 of 3.\nFilename: a\n");

  ui.output("Receiving file 2 of 3.");
  EXPECT_EQ(events.take(), Event::OutputHeld);
  ui.output("Error receiving file: End of file");
  ui.transfer_ended(skyloom::Outcome::failed("Error receiving file: End of file",
                                             Error{"End of file", ErrorKind::Peer}));
  // The end of the transfer: everything is out at once, in order.
  EXPECT_EQ(drain(),
            "Receiving file 2 of 3.\nError receiving file: End of file\n"
            "skyloom-cli: Error receiving file: End of file\n");
  ui.output("Error stopping hotspot: gone");
  ui.cleanup_failed("Error stopping hotspot: gone", Error{"gone", ErrorKind::Io});
  EXPECT_EQ(drain(), "Error stopping hotspot: gone\nskyloom-cli: Error stopping hotspot: gone\n");

  // Holding again, then the end of holding (a cancel, the end of the wait) writes what is held.
  ui.hold_output(true);
  ui.output("Transfer incomplete: 1 of 3 files did not arrive whole");
  EXPECT_EQ(drain(), "");
  ui.transfer_ended({skyloom::Outcome::Kind::Incomplete,
                     "Transfer incomplete: 1 of 3 files did not arrive whole"});
  EXPECT_EQ(drain(), "Transfer incomplete: 1 of 3 files did not arrive whole\n");
  ui.hold_output(true);
  ui.output("Cancelling");
  ui.hold_output(false);
  EXPECT_EQ(drain(), "Cancelling\n");
  ::close(both[0]);
  ::close(both[1]);
}

TEST(TerminalUI, ATerminalGetsEachLineAtOnce) {
  Capture capture;
  EventPipe events;
  ASSERT_TRUE(events.open());
  TerminalUI ui(capture.streams(true, false), &events);
  ui.hold_output(true);
  ui.output("Waiting for connection...");
  EXPECT_EQ(capture.out(), "Waiting for connection...\n");
  EXPECT_EQ(events.take(), std::nullopt);
}

TEST(TerminalUI, AFailureWithoutAnErrorLineIsNamedAtTheEnd) {
  Capture capture;
  TerminalUI ui(capture.streams(false, false), nullptr);
  ui.output("Receiving file 1 of 1.");
  ui.output("Transfer incomplete: 1 of 1 file did not arrive whole");
  ui.transfer_ended({skyloom::Outcome::Kind::Incomplete,
                     "Transfer incomplete: 1 of 1 file did not arrive whole"});
  ui.finish(ui.transfer_outcome());
  EXPECT_EQ(capture.err(), "skyloom-cli: Transfer incomplete: 1 of 1 file did not arrive whole\n");
}

TEST(TerminalUI, OneTerminalShowsAFailureOnce) {
  Capture capture;
  TerminalStreams streams = capture.streams(true, true);
  streams.same_terminal = true;
  TerminalUI ui(streams, nullptr);
  ui.output("Error receiving file: End of file");
  ui.transfer_ended(skyloom::Outcome::failed("Error receiving file: End of file",
                                             Error{"End of file", ErrorKind::Peer}));
  ui.finish(ui.transfer_outcome());
  EXPECT_EQ(capture.out(), "Error receiving file: End of file\n");
  EXPECT_EQ(capture.err(), "");
}

TEST(TerminalUI, QuietPrintsTheOutcomeOnly) {
  using Kind = Outcome::Kind;
  const std::pair<Outcome, std::string> cases[] = {
      {{Kind::Complete, 0, "Transfer complete"}, "Transfer complete\n"},
      {{Kind::Failed, 1, "Error sending file: Broken pipe"},
       "Transfer failed: Error sending file: Broken pipe\n"},
      {{Kind::Cancelled, 130, "Transfer cancelled"}, "Transfer cancelled\n"},
      // A refusal is told on standard error by whoever refused.
      {{Kind::Refused, 2, "No WiFi interfaces found."}, ""},
  };
  for (const auto& [outcome, line] : cases) {
    Capture capture;
    TerminalUI ui(capture.streams(false, true), nullptr, {.json = false, .quiet = true});
    ui.output("Sending file 1 of 1. Filename: a");
    ui.transfer_started({Role::Send, 1, 2});
    ui.file_started({1, 1, "a", 2});
    ui.show_progress_bar();
    ui.file_progress({1, 1, 2});
    ui.print("Cancelling the transfer...");
    ui.notice("Password: abcdefgh");
    ui.finish(outcome);
    EXPECT_EQ(capture.out(), line);
    // No bar; what the user needs to go on comes on standard error.
    const std::string err = capture.err();
    EXPECT_EQ(err.find('['), std::string::npos) << err;
    EXPECT_NE(err.find("Password: abcdefgh\n"), std::string::npos) << err;
  }
}

// Every figure of --json is exact and comes from the facts; a line that looks like a size is
// only a message.
TEST(TerminalUI, JsonWritesOneObjectPerEvent) {
  Capture capture;
  ManualClock clock;
  TerminalUI ui(capture.streams(false, false), nullptr, {.json = true}, clock.function());
  ui.notice("Password: abcdefgh");
  ui.transfer_started({Role::Send, 2, 1'234'567'891});
  ui.output("File size: 1.23GB");
  ui.file_started({1, 2, "caf\xC3\xA9 \"x\".txt", 1'234'567'890});
  ui.show_progress_bar();
  clock.now += std::chrono::seconds(1);
  ui.file_progress({1, 617'283'945, 1'234'567'890});
  ui.file_progress({1, 617'283'946, 1'234'567'890});  // the same percent: no object
  ui.file_ended({1, FileResult::Failed, "caf\xC3\xA9 \"x\".txt", "/src/caf\xC3\xA9 \"x\".txt",
                 617'283'946, 1'234'567'890});
  ui.output("Error sending file: Broken pipe");
  Totals totals{2, 0, 617'283'946, 0, 0, 1.0, true};
  ui.transfer_ended(
      {skyloom::Outcome::Kind::Failed, "Error sending file: Broken pipe",
       Error{"Broken pipe", ErrorKind::Peer, std::make_error_code(std::errc::broken_pipe)},
       totals});
  ui.finish(ui.transfer_outcome());
  EXPECT_EQ(
      capture.out(),
      "{\"event\":\"message\",\"text\":\"Password: abcdefgh\"}\n"
      "{\"event\":\"started\",\"role\":\"send\",\"files\":2,\"total_bytes\":1234567891}\n"
      "{\"event\":\"message\",\"text\":\"File size: 1.23GB\"}\n"
      "{\"event\":\"file\",\"file\":1,\"files\":2,\"name\":\"caf\xC3\xA9 \\\"x\\\".txt\","
      "\"size\":1234567890,\"resumed_from\":0}\n"
      "{\"event\":\"progress\",\"file\":1,\"files\":2,\"name\":\"caf\xC3\xA9 \\\"x\\\".txt\","
      "\"percent\":50,\"bytes\":617283945,\"size\":1234567890,\"transfer_percent\":49,"
      "\"transfer_bytes\":617283945,\"total_bytes\":1234567891,\"bytes_per_second\":617283945,"
      "\"seconds_left\":1}\n"
      "{\"event\":\"file_ended\",\"file\":1,\"files\":2,\"name\":\"caf\xC3\xA9 \\\"x\\\".txt\","
      "\"result\":\"failed\",\"disk_name\":\"/src/caf\xC3\xA9 \\\"x\\\".txt\",\"bytes\":617283946,"
      "\"size\":1234567890}\n"
      "{\"event\":\"message\",\"text\":\"Error sending file: Broken pipe\"}\n"
      "{\"event\":\"outcome\",\"result\":\"failed\",\"exit_status\":1,"
      "\"message\":\"Error sending file: Broken pipe\",\"error\":{\"kind\":\"peer\",\"code\":32,"
      "\"category\":\"generic\",\"message\":\"Broken pipe\"},\"totals\":{\"files\":2,\"done\":0,"
      "\"bytes\":617283946,\"skipped\":0,\"incomplete\":0,\"seconds\":1.000},"
      "\"summary\":\"0 of 2 files, 617.3 MB in 1.0 s\"}\n");
  EXPECT_EQ(capture.err(), "skyloom-cli: Error sending file: Broken pipe\n");
}

}  // namespace
}  // namespace skyloom::cli
