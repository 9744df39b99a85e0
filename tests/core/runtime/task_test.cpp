/*
 * Tests spawn_task and TaskHandle on a Runtime: a task runs to its end, and abort stops it at its
 * next suspension and destroys what it holds. A thrown exception reaches only that task's error
 * callback, and wait_for wakes when the task ends rather than at its limit.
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
#include "wire/wire.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;

// Polls finished() through wait_until; the ASSERTs around it fail if the task is never seen
// finished.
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
  EXPECT_EQ(steps, 2);
}

// Each way a task can wait: after abort, nothing after the wait runs.
TEST(Task, AbortStopsAtTheNextSuspensionPoint) {
  enum class Wait { Read, Timer, YieldLoop };
  // A fresh runtime and socket pair for each kind of wait, so a task aborted in one case cannot
  // affect the next.
  for (Wait wait : {Wait::Read, Wait::Timer, Wait::YieldLoop}) {
    Runtime runtime(2);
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
          for (;;)
            co_await yield_once();
      }
      after = true;
    });
    ASSERT_TRUE(testing::wait_until([&] { return waiting.load(); }));
    // Setting waiting happens just before the wait. The 10 ms pause lets the task reach its
    // suspension, so the abort hits a suspended task, not one that has yet to wait.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(task.finished());
    task.abort();
    ASSERT_TRUE(wait_finished(task)) << static_cast<int>(wait);
    EXPECT_FALSE(after);
  }
}

// The socket moves into the capture and then into a local of the coroutine. Aborting destroys that
// frame, which closes the socket, so the peer's one-byte read ends with eof.
TEST(Task, AbortClosesWhatTheTaskOwned) {
  Runtime runtime(2);
  auto pair = testing::make_socket_pair(runtime.context());
  std::atomic<bool> waiting{false};
  TaskHandle task = spawn_task(
      runtime.context(), [&waiting, socket = std::move(pair.a)]() mutable -> asio::awaitable<void> {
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
  asio::read(pair.b, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

// err gathers what the third argument, the error callback, receives. A second task on the same
// runtime then shows that the throw ended only the first.
TEST(Task, ProgrammingErrorEndsOnlyThatTask) {
  Runtime runtime(2);
  std::string err;
  TaskHandle bad = spawn_task(
      runtime.context(),
      []() -> asio::awaitable<void> {
        co_await yield_once();
        throw ProgrammingError("Bad peer: macos");
      },
      [&err](std::string_view text) { err += text; });
  ASSERT_TRUE(wait_finished(bad));
  EXPECT_NE(err.find("Bad peer: macos"), std::string::npos) << err;

  std::atomic<bool> ran{false};
  TaskHandle good = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
    co_await yield_once();
    ran = true;
  });
  ASSERT_TRUE(wait_finished(good));
  EXPECT_TRUE(ran);
}

// Two aborts on a task that has already ended change nothing, and it still reports finished.
TEST(Task, AbortAfterTheEndIsHarmless) {
  Runtime runtime(1);
  TaskHandle task = spawn_task(runtime.context(), []() -> asio::awaitable<void> { co_return; });
  ASSERT_TRUE(wait_finished(task));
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
  // The task sleeps an hour, so a 20 ms wait returns false.
  EXPECT_FALSE(task.wait_for(20ms));
  const auto start = std::chrono::steady_clock::now();
  std::thread aborter([&] {
    std::this_thread::sleep_for(20ms);
    task.abort();
  });
  // Another thread aborts after 20 ms, and the hour-long wait must return true as soon as the task
  // ends.
  EXPECT_TRUE(task.wait_for(1h));
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1min)
      << "woke with the task, not at the limit";
  EXPECT_TRUE(task.wait_for(0ms)) << "an ended task is seen at once";
}

}  // namespace
}  // namespace skyloom
