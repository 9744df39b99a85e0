/*
 * Exercises the task runtime. A coroutine started with spawn_task on a Runtime's context gives a
 * TaskHandle that reports finished(), can be aborted and can be waited on with wait_for. Each test
 * builds its own Runtime and polls the handle through wait_finished, so a task that never ends
 * fails an assertion instead of hanging the test. The abort tests wait on a socket read, a timer
 * and a yield loop, and also check that an aborted task's owned socket gets closed. The last two
 * tests drive cancel_transfer and cancel_reply against a Transfer holding such a handle.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/read.hpp>

#include "base/types.hpp"
#include "runtime/async.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/loopback.hpp"
#include "support/wait.hpp"
#include "transfer/control.hpp"
#include "wire/wire.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;

// Polls through testing::wait_until, so it gives false rather than blocking forever when the task
// never ends; callers wrap it in ASSERT_TRUE.
bool wait_finished(const TaskHandle& task) {
  return testing::wait_until([&] { return task.finished(); });
}

TEST(Task, RunsToItsEndAndReportsFinished) {
  Runtime runtime(2);
  std::atomic<int> steps{0};
  TaskHandle task = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
    co_await yield_once();
    ++steps;
    co_await sleep_for(1ms);
    ++steps;
  });
  ASSERT_TRUE(wait_finished(task));
  // The task passes both a yield and a timer, so steps reaching 2 shows it resumed after each kind
  // of suspension before finished() turned true.
  EXPECT_EQ(steps, 2);
}

// Each way a task can wait: after abort, nothing after the wait runs.
TEST(Task, AbortStopsAtTheNextSuspensionPoint) {
  enum class Wait { Read, Timer, YieldLoop };
  // Runtime, sockets and flags are made afresh for each case, so an aborted task from one case
  // cannot touch the next.
  for (Wait wait : {Wait::Read, Wait::Timer, Wait::YieldLoop}) {
    Runtime runtime(2);
    // Nothing is ever written to b, so in the Read case read_u64 on a stays suspended until the
    // abort.
    auto [a, b] = testing::make_socket_pair(runtime.context());
    std::atomic<bool> waiting{false}, after{false};
    TaskHandle task = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
      waiting = true;
      switch (wait) {
        case Wait::Read:
          (void)co_await wire::read_u64(a);
          break;
        case Wait::Timer:
          co_await sleep_for(1h);
          break;
        case Wait::YieldLoop:
          // Endless yielding: the only way out is the abort taking effect at one of the yields.
          for (;;)
            co_await yield_once();
      }
      after = true;
    });
    ASSERT_TRUE(testing::wait_until([&] { return waiting.load(); }));
    // Gives the task time to run past its wait if it were going to; finished() must still be false
    // so that the abort below is what ends it.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(task.finished());
    task.abort();
    // The streamed value names the failing case by enum order: 0 for Read, 1 for Timer, 2 for
    // YieldLoop.
    ASSERT_TRUE(wait_finished(task)) << static_cast<int>(wait);
    // The read's result is discarded, so after stays false only if the coroutine never resumes
    // past its wait once aborted.
    EXPECT_FALSE(after);
  }
}

TEST(Task, AbortClosesWhatTheTaskOwned) {
  Runtime runtime(2);
  auto pair = testing::make_socket_pair(runtime.context());
  std::atomic<bool> waiting{false};
  TaskHandle task = spawn_task(
      runtime.context(), [&waiting, socket = std::move(pair.a)]() mutable -> asio::awaitable<void> {
        // The socket moves from the capture into a coroutine local, so the task's frame is its
        // only owner.
        auto owned = std::move(socket);
        waiting = true;
        (void)co_await wire::read_u64(owned);
      });
  ASSERT_TRUE(testing::wait_until([&] { return waiting.load(); }));
  task.abort();
  ASSERT_TRUE(wait_finished(task));
  // The peer sees the connection closed.
  std::uint8_t byte;
  std::error_code ec;
  // Blocking read on the peer end: eof means the task's socket was closed when the aborted task
  // ended, not left open and pending.
  asio::read(pair.b, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST(Task, ProgrammingErrorEndsOnlyThatTask) {
  Runtime runtime(2);
  std::string err;
  TaskHandle bad = spawn_task(
      runtime.context(),
      []() -> asio::awaitable<void> {
        co_await yield_once();
        // Thrown after a yield, so the error arises inside the running task rather than during
        // spawn_task.
        throw ProgrammingError("Bad peer: macos");
      },
      [&err](std::string_view text) { err += text; });
  ASSERT_TRUE(wait_finished(bad));
  EXPECT_NE(err.find("Bad peer: macos"), std::string::npos) << err;

  std::atomic<bool> ran{false};
  // A second task on the same runtime still runs, showing the first task's exception did not stop
  // the runtime.
  TaskHandle good = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
    co_await yield_once();
    ran = true;
  });
  ASSERT_TRUE(wait_finished(good));
  EXPECT_TRUE(ran);
}

TEST(Task, AbortAfterTheEndIsHarmless) {
  Runtime runtime(1);
  TaskHandle task = spawn_task(runtime.context(), []() -> asio::awaitable<void> { co_return; });
  ASSERT_TRUE(wait_finished(task));
  // Repeated abort on a task that already ended must not throw and leaves finished() true.
  task.abort();
  task.abort();
  EXPECT_TRUE(task.finished());
}

// A waiter wakes when the task ends, not when its limit passes, and a limit passing on a
// running task says so.
TEST(Task, WaitEndsWithTheTask) {
  Runtime runtime(1);
  TaskHandle task =
      spawn_task(runtime.context(), []() -> asio::awaitable<void> { co_await sleep_for(1h); });
  // The 1 h sleep is still pending, so a 20 ms wait reports false.
  EXPECT_FALSE(task.wait_for(20ms));
  const auto start = std::chrono::steady_clock::now();
  // The abort comes from another thread while this one blocks in wait_for, so wait_for must be
  // woken by the task ending.
  std::thread aborter([&] {
    std::this_thread::sleep_for(20ms);
    task.abort();
  });
  EXPECT_TRUE(task.wait_for(1h));
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1min)
      << "woke with the task, not at the limit";
  EXPECT_TRUE(task.wait_for(0ms)) << "an ended task is seen at once";
}

// Cancelling reports in values what it did; the waiting notes go to the log the caller gives,
// one for each 100 ms the task takes to reach its next wait, none when it ended already.
TEST(Cancel, ReportsWhatItDidAndNotesTheWait) {
  struct Case {
    const char* name;
    bool stored;
    std::chrono::milliseconds busy;  // blocking work before the task's first wait
    bool notes;
    const char* reply;
  };
  const Case cases[] = {
      {"nothing stored", false, 0ms, false, "No transfer to cancel"},
      {"task at a wait", true, 0ms, false, "Transfer cancelled"},
      {"task busy for 350 ms", true, 350ms, true, "Transfer cancelled"},
  };
  for (const Case& c : cases) {
    Runtime runtime(1);
    Transfer transfer;
    std::atomic<bool> started{false};
    if (c.stored) {
      transfer.task.value = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
        started = true;
        // This blocking sleep holds the single runtime thread, so the task cannot reach its
        // co_await and react to the abort for c.busy; 350 ms at one note per 100 ms gives about
        // three notes.
        std::this_thread::sleep_for(c.busy);
        co_await sleep_for(1h);
      });
      // Waits for the task to start so that cancel meets it already running.
      ASSERT_TRUE(testing::wait_until([&] { return started.load(); })) << c.name;
    }
    std::vector<std::string> log;
    int enabled = 0;
    const CancelResult result = cancel_transfer(
        transfer, [&] { ++enabled; }, [&](std::string_view note) { log.emplace_back(note); });
    EXPECT_EQ(result.cancelled, c.stored) << c.name;
    EXPECT_FALSE(result.cleanup_error) << c.name << ": no profile was recorded";
    EXPECT_EQ(cancel_reply(result), c.reply) << c.name;
    EXPECT_EQ(enabled, 1) << c.name;
    // The stored handle is cleared whether or not it held a task.
    EXPECT_FALSE(transfer.task.value) << c.name;
    EXPECT_EQ(!log.empty(), c.notes) << c.name;
    for (const std::string& note : log)
      EXPECT_EQ(note, "Waiting for transfer to cancel...\n") << c.name;
  }
}

TEST(Cancel, ReplyNamesACleanUpFailureAfterTheFirstText) {
  CancelResult result{true, Error{"unknown connection"}};
  // The cleanup failure is appended straight after the main text with no separator, and ends with
  // a space and a newline.
  EXPECT_EQ(cancel_reply(result),
            "Transfer cancelledError stopping hotspot: unknown connection \n");
  result.cancelled = false;
  EXPECT_EQ(cancel_reply(result),
            "No transfer to cancelError stopping hotspot: unknown connection \n");
}

}  // namespace
}  // namespace skyloom
