// The time limit a task can set on one socket.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <asio/write.hpp>

#include "runtime/deadline.hpp"
#include "support/loopback.hpp"
#include "wire/wire.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::make_socket_pair;
using testing::run_against;

// The other end never writes, so only the 200 ms limit can end the read. expired() then shows that
// the limit, not the peer, ended it.
TEST(Deadline, EndsTheWaitWhenTheLimitPasses) {
  asio::io_context io;
  auto [ours, theirs] = make_socket_pair(io);
  auto wait = [&]() -> asio::awaitable<std::pair<bool, bool>> {
    const Deadline deadline(ours, 200ms);
    const auto read = co_await wire::read_u64(ours);
    co_return std::pair{read.has_value(), deadline.expired()};
  };
  const auto [read, expired] = testing::run(io, wait());
  EXPECT_FALSE(read);
  EXPECT_TRUE(expired);
}

// The deadline lives in an inner block. The peer sleeps 700 ms, well past the 300 ms limit, before
// the second value, and the second read must still return 2. Once the deadline is destroyed, its
// limit no longer touches the socket.
TEST(Deadline, LeavesTheSocketAloneOnceItIsGone) {
  asio::io_context io;
  auto [ours, theirs] = make_socket_pair(io);
  auto exchange = [&]() -> asio::awaitable<Result<std::uint64_t>> {
    {
      const Deadline deadline(ours, 300ms);
      auto first = co_await wire::read_u64(ours);
      if (!first || deadline.expired())
        co_return fail("the first answer did not arrive in time", ErrorKind::Peer);
    }
    // Well past the limit of the deadline that is gone.
    co_return co_await wire::read_u64(ours);
  };
  const auto second = run_against(io, exchange(), std::move(theirs), [](tcp::socket& s) {
    asio::write(s, asio::buffer(wire::encode_u64(1)));
    std::this_thread::sleep_for(700ms);
    asio::write(s, asio::buffer(wire::encode_u64(2)));
  });
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, 2u);
}

}  // namespace
}  // namespace skyloom
