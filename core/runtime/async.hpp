#pragma once

#include <chrono>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace skyloom {

// Completion token that hands back (error, value...) instead of throwing, so each step can turn
// its error into the text the user sees.
inline constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// Throws TaskAborted when the running task has been aborted. The engine waits only through the
// awaitables below and those of wire/, and each of them calls it on resumption, so an aborted
// task runs none of its later steps, even when the operation it waited on completed normally or
// reported the abort as an ordinary error. Code above them never needs to call it.
asio::awaitable<void> throw_if_aborted();

// Lets the runtime run other tasks once.
asio::awaitable<void> yield_once();

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace skyloom
