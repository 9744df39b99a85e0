#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>

namespace skyloom::testing {

// Two ends of a real TCP connection over 127.0.0.1 on a free port.
struct SocketPair {
  asio::ip::tcp::socket a;
  asio::ip::tcp::socket b;
};

[[nodiscard]] SocketPair make_socket_pair(asio::io_context& io);

// A TCP port that no socket on this machine was bound to a moment ago, for a test's engines to
// listen on and connect to instead of the protocol's own.
[[nodiscard]] std::uint16_t free_port();

// Runs one coroutine to its end on the calling thread.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// Runs two coroutines side by side (both ends of a connection) until both have ended.
template <class A, class B>
std::pair<A, B> run_both(asio::io_context& io, asio::awaitable<A> a, asio::awaitable<B> b) {
  auto fa = asio::co_spawn(io, std::move(a), asio::use_future);
  auto fb = asio::co_spawn(io, std::move(b), asio::use_future);
  io.restart();
  io.run();
  return {fa.get(), fb.get()};
}

// Runs a coroutine while a scripted peer drives the other end with blocking calls on its own
// thread. The peer's socket is closed when its script returns, as a real peer's would be. A
// script that fails (the engine closed early, say) fails the test rather than ending the whole
// test program.
template <class T>
T run_against(asio::io_context& io, asio::awaitable<T> task, asio::ip::tcp::socket peer,
              std::function<void(asio::ip::tcp::socket&)> script) {
  std::thread thread([&peer, &script] {
    try {
      script(peer);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the scripted peer failed: " << e.what();
    }
    std::error_code ignored;
    peer.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    peer.close(ignored);
  });
  auto result = run(io, std::move(task));
  thread.join();
  return result;
}

}  // namespace skyloom::testing
