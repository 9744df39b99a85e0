/*
 * Runs real programs through run_command and checks what it gives back: the raw stdout and stderr
 * bytes, the wait status and success flag, or the operating system's error text when the program
 * cannot start. It also checks that arguments reach the program unchanged with no shell between,
 * that the child reads from the null device, and that descriptors the test process holds are not
 * passed on.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

#include "support/temp_dir.hpp"
#include "utils/run_command.hpp"

namespace skyloom::utils {
namespace {

using testing::TempDir;

// Turns an errno value into the system's text for it, the form run_command's errors are compared
// against.
std::string os_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

TEST(RunCommand, DrainsBothPipesWhateverOrderTheChildWritesIn) {
  // A reader that waits for either pipe's end first stalls this child: it fills one pipe
  // before it writes the other, then goes back to the first.
  TempDir dir;
  // Each content is 1 MiB, more than a pipe holds, so the child blocks on a full pipe unless both
  // pipes are read as data arrives.
  const auto out = testing::pattern(1 << 20, 1);
  const auto err = testing::pattern(1 << 20, 2);
  testing::write_file(dir / "out", out);
  testing::write_file(dir / "err", err);
  // sh -c takes the next word as $0 and the folder as $1; the script writes err, then out, then
  // err again.
  const auto result = run_command(
      "sh", std::vector<std::string>{"-c", R"(cat "$1/err" >&2; cat "$1/out"; cat "$1/err" >&2)",
                                     "sh", dir.path()});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->success());
  EXPECT_TRUE(result->stdout_bytes == out);  // raw bytes, NULs included
  EXPECT_TRUE(result->stderr_bytes == err + err);
}

TEST(RunCommand, KeepsEachArgumentWhole) {
  // printf repeats its format for each argument, so each one shows up bracketed on its own; $HOME,
  // the quotes and * come out literally, and the empty argument comes out as [].
  const auto result =
      run_command("printf", std::vector<std::string>{"[%s]", "a b", "$HOME", "", ";'\"", "*"});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->stdout_bytes, R"([a b][$HOME][][;'"][*])");
}

TEST(RunCommand, RunsWithoutArgumentsWithTheNullDeviceAsInput) {
  // cat without arguments copies its stdin: from the null device it ends at once, empty.
  const auto result = run_command("cat");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->success());
  EXPECT_EQ(result->stdout_bytes, "");
  EXPECT_EQ(result->stderr_bytes, "");

  const auto input = run_command("readlink", std::vector<std::string>{"/proc/self/fd/0"});
  ASSERT_TRUE(input) << input.error().message;
  EXPECT_EQ(input->stdout_bytes, "/dev/null\n");
}

// A descriptor this process holds without close-on-exec, as sockets are made, is not the
// child's. (The shell's own listing opens one descriptor of its own, the lowest free one.)
TEST(RunCommand, TheChildDoesNotInheritOtherDescriptors) {
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // F_DUPFD gives the lowest free descriptor at or above 100, and the copy does not have
  // close-on-exec set.
  const int held = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(held, 100);
  const auto result = run_command(
      "sh", std::vector<std::string>{"-c", R"(for f in /proc/$$/fd/*; do echo "${f##*/}"; done)"});
  ::close(held);
  ASSERT_TRUE(result) << result.error().message;
  // Descriptors 0, 1 and 2 must be open in the child.
  EXPECT_TRUE(result->stdout_bytes.starts_with("0\n1\n2\n")) << result->stdout_bytes;
  // The surrounding newlines make the match a whole line, so 100 is not found inside 1000 or 2100.
  std::string held_line = "\n";
  held_line += std::to_string(held);
  held_line += '\n';
  EXPECT_EQ(result->stdout_bytes.find(held_line), std::string::npos) << result->stdout_bytes;
}

TEST(RunCommand, KeepsTheExitStatus) {
  struct Case {
    const char* script;
    bool success;
    int exit_code;  // -1: killed by a signal
    int signal;
  };
  const Case cases[] = {
      {"exit 0", true, 0, 0},
      {"exit 1", false, 1, 0},
      {"echo out; echo err >&2; exit 255", false, 255, 0},
      {"kill -TERM $$", false, -1, SIGTERM},
      {"kill -KILL $$", false, -1, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto result = run_command("sh", std::vector<std::string>{"-c", c.script});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->success(), c.success);
    if (c.exit_code >= 0) {
      ASSERT_TRUE(WIFEXITED(result->status));
      EXPECT_EQ(WEXITSTATUS(result->status), c.exit_code);
    } else {
      ASSERT_TRUE(WIFSIGNALED(result->status));
      EXPECT_EQ(WTERMSIG(result->status), c.signal);
    }
  }
  const auto both = run_command("sh", std::vector<std::string>{"-c", "echo out; echo err >&2"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->stdout_bytes, "out\n");
  EXPECT_EQ(both->stderr_bytes, "err\n");
}

TEST(RunCommand, GivesTheOperatingSystemErrorForAProgramThatCannotStart) {
  TempDir dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  ::chmod((dir / "not-executable").c_str(), 0644);

  // A name not found, a missing absolute path and a file without execute permission each give the
  // matching errno's text.
  const std::pair<std::string, int> cases[] = {
      {"skyloom-no-such-program", ENOENT},
      {(dir / "missing").string(), ENOENT},
      {(dir / "not-executable").string(), EACCES},
  };
  for (const auto& [program, err] : cases) {
    const auto result = run_command(program, std::vector<std::string>{"x"});
    // A program that cannot start comes back as an error, not as a finished run with an exit
    // status.
    ASSERT_FALSE(result) << program;
    EXPECT_EQ(result.error().message, os_text(err)) << program;
  }
}

}  // namespace
}  // namespace skyloom::utils
