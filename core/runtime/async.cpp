/*
 * Carries out the engine's own waits: each one suspends on the task's executor and then calls
 * throw_if_aborted. An aborted task therefore throws TaskAborted rather than going on.
 */
#include "runtime/async.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/error.hpp"

namespace skyloom {

asio::awaitable<void> throw_if_aborted() {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw TaskAborted();
  }
}

asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_await throw_if_aborted();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  // The timer's own error, such as operation_aborted on cancel, is ignored; the abort check after
  // it decides.
  co_await timer.async_wait(as_tuple_awaitable);
  co_await throw_if_aborted();
}

}  // namespace skyloom
