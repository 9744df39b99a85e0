/*
 * Checks cancel_transfer and cancel_reply. Cancelling a Transfer aborts and clears the task stored
 * in transfer.task.value, calls the caller's first callback exactly once, and passes waiting notes
 * to the second callback while the task is still busy. The reply text is built from the
 * CancelResult alone, with any cleanup error appended after the main text.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/async.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/wait.hpp"
#include "transfer/control.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;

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
        // Blocks the only runtime thread, so the task cannot react to the abort until this
        // returns; 350 ms yields notes, 0 ms yields none.
        std::this_thread::sleep_for(c.busy);
        co_await sleep_for(1h);
      });
      // Cancel must meet a task that has already started, not one still queued.
      ASSERT_TRUE(testing::wait_until([&] { return started.load(); })) << c.name;
    }
    std::vector<std::string> log;
    int enabled = 0;
    // The first callback must run once in every case, even when nothing was stored.
    const CancelResult result = cancel_transfer(
        transfer, [&] { ++enabled; }, [&](std::string_view note) { log.emplace_back(note); });
    EXPECT_EQ(result.cancelled, c.stored) << c.name;
    EXPECT_FALSE(result.cleanup_error) << c.name << ": no profile was recorded";
    EXPECT_EQ(cancel_reply(result), c.reply) << c.name;
    EXPECT_EQ(enabled, 1) << c.name;
    // The handle is always cleared, stored or not.
    EXPECT_FALSE(transfer.task.value) << c.name;
    EXPECT_EQ(!log.empty(), c.notes) << c.name;
    for (const std::string& note : log)
      EXPECT_EQ(note, "Waiting for transfer to cancel...\n") << c.name;
  }
}

TEST(Cancel, ReplyNamesACleanUpFailureAfterTheFirstText) {
  CancelResult result{true, Error{"unknown connection", ErrorKind::Io}};
  EXPECT_EQ(cancel_reply(result),
            "Transfer cancelledError stopping hotspot: unknown connection \n");
  result.cancelled = false;
  EXPECT_EQ(cancel_reply(result),
            "No transfer to cancelError stopping hotspot: unknown connection \n");
}

}  // namespace
}  // namespace skyloom
