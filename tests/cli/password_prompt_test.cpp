/*
 * Drives prompt_password against a real pseudo-terminal and against plain pipes. The fixture gives
 * the prompt the terminal's slave side to read from, and a pipe to write its prompt to, and runs
 * the prompt on another thread. The test types into the master only after the prompt text has
 * arrived. screen and echoing then show whether the typing was echoed and whether echo was
 * switched back on. The pipe cases check that, with no terminal, the first line is taken and no
 * prompt is written.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "password_prompt.hpp"

namespace skyloom::cli {
namespace {

// A terminal for the prompt to read from (the slave side), typed into through the master.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps this terminal from becoming the test process's controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    prompt_read_ = fds[0];
    prompt_write_ = fds[1];
    // events_ is the channel through which the test posts an event that ends the prompt's wait, as
    // SignalEndsTheWaitAndRestoresEcho does.
    ASSERT_TRUE(events_.open());
  }
  void TearDown() override {
    // Descriptors still at -1 are skipped, so a SetUp that stopped at a failed ASSERT closes only
    // what it opened.
    for (int fd : {master_, slave_, prompt_read_, prompt_write_}) {
      if (fd >= 0)
        ::close(fd);
    }
  }

  std::future<PromptResult> start_prompt() {
    // std::launch::async runs the prompt on its own thread, so this thread can read the prompt and
    // type while it blocks.
    auto answer = std::async(std::launch::async,
                             [this] { return prompt_password(slave_, prompt_write_, events_); });
    // Typing starts once the prompt shows, as a user's would.
    std::string shown;
    char c;
    // The prompt is read one byte at a time, up to ": ", so none of the prompt's later output is
    // taken from the pipe. The loop also ends if the pipe closes.
    while (shown.find(": ") == std::string::npos && ::read(prompt_read_, &c, 1) == 1)
      shown += c;
    EXPECT_EQ(shown, "Password shown on the other device: ");
    return answer;
  }

  void type(std::string_view text) const {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // What the terminal showed: its echo of the typing, if any.
  [[nodiscard]] std::string screen() const {
    std::string text;
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    char buffer[256];
    ssize_t n;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  [[nodiscard]] bool echoing() const {
    termios settings{};
    EXPECT_EQ(::tcgetattr(slave_, &settings), 0);
    // ECHO in the slave's local flags is what the prompt must clear while reading and set again
    // afterwards.
    return (settings.c_lflag & ECHO) != 0;
  }

  int master_ = -1;
  int slave_ = -1;
  int prompt_read_ = -1;
  int prompt_write_ = -1;
  EventPipe events_;
};

TEST_F(Terminal, PasswordIsReadWithoutEchoAndEchoComesBack) {
  ASSERT_TRUE(echoing());
  auto answer = start_prompt();
  type("s3cret pass\n");
  const PromptResult result = answer.get();
  EXPECT_EQ(result.value(), "s3cret pass");
  // Any echo of the typing would be readable from the master; its absence shows echo was off while
  // the line was typed.
  EXPECT_EQ(screen().find("s3cret"), std::string::npos);
  EXPECT_TRUE(echoing());
}

TEST_F(Terminal, ShortPasswordIsRefused) {
  auto answer = start_prompt();
  // Seven characters is one short of the eight the prompt requires.
  type("1234567\n");
  const PromptResult result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("Must enter password"), std::string::npos);
  EXPECT_EQ(result.error().exit_status, exit_usage);
  EXPECT_TRUE(echoing());
}

TEST_F(Terminal, SignalEndsTheWaitAndRestoresEcho) {
  auto answer = start_prompt();
  type("half typed");
  // No newline has been typed, so only the posted event can end the read.
  events_.post(Event::Interrupted);
  const PromptResult result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().exit_status, exit_cancelled);
  EXPECT_TRUE(echoing());
}

TEST(PasswordInput, PipedLineWithoutPrompt) {
  struct Case {
    std::string input;
    bool accepted;
    std::string expected;  // the password, or a part of the refusal
  };
  const Case cases[] = {
      {"pipe password\nnext line\n", true, "pipe password"},
      {"crlf-line-pw\r\n", true, "crlf-line-pw"},
      {"no line break", false, "no password given"},
      {"", false, "no password given"},
  };
  for (const auto& [input, accepted, expected] : cases) {
    int in[2];
    int err[2];
    ASSERT_EQ(::pipe(in), 0);
    // The error pipe is non-blocking, so the final read returns -1 at once when the prompt wrote
    // nothing.
    ASSERT_EQ(::pipe2(err, O_NONBLOCK), 0);
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    EventPipe events;
    ASSERT_TRUE(events.open());
    const PromptResult result = prompt_password(in[0], err[1], events);
    if (accepted) {
      EXPECT_EQ(result.value(), expected) << input;
    } else {
      ASSERT_FALSE(result) << input;
      EXPECT_NE(result.error().message.find(expected), std::string::npos) << input;
    }
    char c;
    EXPECT_EQ(::read(err[0], &c, 1), -1) << "no prompt without a terminal";
    for (int fd : {in[0], err[0], err[1]})
      ::close(fd);
  }
}

}  // namespace
}  // namespace skyloom::cli
