#pragma once

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "base/log.hpp"

namespace skyloom {

// Handle of a task spawned on the runtime. abort() takes effect at the task's next suspension
// point (socket wait, yield, timer); finished() is true once the task has ended for any reason.
// Dropping a handle only forgets the task: it keeps running.
class TaskHandle {
 public:
  void abort() const;
  [[nodiscard]] bool finished() const;
  // Waits until the task has ended or the time has passed; gives whether it has ended. Wakes as
  // soon as the task ends, whatever the time left.
  [[nodiscard]] bool wait_for(std::chrono::steady_clock::duration limit) const;

 private:
  struct State;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend TaskHandle spawn_awaitable(asio::io_context& context, asio::awaitable<void> body,
                                    LogSink failures);
  std::shared_ptr<State> state_;
};

// Runs a coroutine as one task on its own strand of the runtime. A ProgrammingError (or any
// other exception) that escapes it ends this task only: its message goes to `failures`.
TaskHandle spawn_awaitable(asio::io_context& context, asio::awaitable<void> body,
                           LogSink failures = {});

namespace detail {
// Keeps the callable (and so a lambda's captures) alive in this frame for as long as the
// coroutine it returns runs.
template <class F>
asio::awaitable<void> call_and_keep(F body) {
  co_await body();
}
}  // namespace detail

// Runs body() as one task; body may be move-only and may capture what the task owns.
template <class F>
TaskHandle spawn_task(asio::io_context& context, F body, LogSink failures = {}) {
  return spawn_awaitable(context, detail::call_and_keep(std::move(body)), std::move(failures));
}

}  // namespace skyloom
