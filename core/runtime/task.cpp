#include "runtime/task.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "base/error.hpp"

namespace skyloom {

struct TaskHandle::State {
  explicit State(asio::io_context& context) : strand(asio::make_strand(context)) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal signal;
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
};

namespace {

asio::awaitable<void> guarded(asio::awaitable<void> body, LogSink failures) {
  std::string note;
  try {
    co_await std::move(body);
  } catch (const ProgrammingError& e) {
    note = e.what();
  } catch (const TaskAborted&) {
    // An aborted task unwinds through here; that is its normal way out, not an error.
  } catch (const std::system_error& e) {
    // The engine's own waits end an aborted task with TaskAborted; one of asio's that threw
    // instead says operation_aborted, and means the same.
    if (e.code() != asio::error::operation_aborted)
      note = e.what();
  } catch (const std::exception& e) {
    note = std::string("Transfer task failed: ") + e.what();
  } catch (...) {
    note = "Transfer task failed";
  }
  if (!note.empty() && failures)
    failures(note + "\n");
}

}  // namespace

void TaskHandle::abort() const {
  // Emitting on the task's strand means the signal never races with the coroutine itself.
  asio::post(state_->strand,
             [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

bool TaskHandle::wait_for(std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, limit, [this] { return state_->finished; });
}

TaskHandle spawn_awaitable(asio::io_context& context, asio::awaitable<void> body,
                           LogSink failures) {
  auto state = std::make_shared<TaskHandle::State>(context);
  asio::co_spawn(state->strand, guarded(std::move(body), std::move(failures)),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                   {
                     std::lock_guard lock(state->mutex);
                     state->finished = true;
                   }
                   state->ended.notify_all();
                 }));
  return TaskHandle(std::move(state));
}

}  // namespace skyloom
