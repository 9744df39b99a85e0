// What keeps a transfer connection honest about its peer: the kernel's limits for a peer that
// vanished, and the time limit a task can set on one socket.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "network/interface_networks.hpp"
#include "runtime/deadline.hpp"
#include "support/loopback.hpp"
#include "wire/wire.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::make_socket_pair;
using testing::run_against;

// Reads an int option straight from the kernel through the native handle. The result stays -1 if
// getsockopt fails, and that failure is also recorded by the EXPECT.
int tcp_option(tcp::socket& socket, int level, int option) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(socket.native_handle(), level, option, &value, &size), 0);
  return value;
}

// tune_connection without limits must leave these values: Nagle off, keepalive on, the first probe
// after 10 s idle, probes every 5 s, 3 probes, and 25 000 ms allowed for sent data to go
// unacknowledged.
TEST(ConnectionLimits, TheRealLimitsAreSetOnEveryConnection) {
  asio::io_context io;
  auto [a, b] = make_socket_pair(io);
  ASSERT_TRUE(wire::tune_connection(a));
  EXPECT_EQ(tcp_option(a, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(tcp_option(a, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(tcp_option(a, IPPROTO_TCP, TCP_KEEPIDLE), 10);
  EXPECT_EQ(tcp_option(a, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(tcp_option(a, IPPROTO_TCP, TCP_KEEPCNT), 3);
  EXPECT_EQ(tcp_option(a, IPPROTO_TCP, TCP_USER_TIMEOUT), 25'000);
}

// The peer's program is busy (hashing a large file, say) for several times the limits while
// this end waits for its answer with nothing of its own left to send. The peer's kernel still
// answers the keepalive questions, so the connection stays and the answer arrives.
TEST(ConnectionLimits, ABusyPeerKeepsTheConnection) {
  asio::io_context io;
  auto [ours, theirs] = make_socket_pair(io);
  // Every limit is one second, so the peer's four-second pause outlasts each of them. Both ends
  // get the same limits.
  const ConnectionLimits quick{.keepalive_idle = 1s,
                               .keepalive_interval = 1s,
                               .keepalive_probes = 1,
                               .unanswered = 1s,
                               .handshake = 1s};
  ASSERT_TRUE(wire::tune_connection(ours, quick));
  ASSERT_TRUE(wire::tune_connection(theirs, quick));
  // The read on ours waits while the lambda holds theirs for 4 s before writing 42. Success shows
  // that the quiet time alone did not end the connection.
  const auto answer = run_against(io, wire::read_u64(ours), std::move(theirs), [](tcp::socket& s) {
    std::this_thread::sleep_for(4s);
    const auto bytes = wire::encode_u64(42);
    asio::write(s, asio::buffer(bytes));
  });
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, 42u);
}

TEST(ConnectionLimits, AConnectionTheKernelGaveUpOnSaysSo) {
  struct Case {
    std::error_code ec;
    std::string text;
  };
  // Timeouts and unreachable host or network errors get the "stopped answering" text with the
  // system message in brackets. This holds whether the error comes from asio or is a raw
  // ETIMEDOUT. A reset or end of file keeps the plain system message.
  const Case cases[] = {
      {asio::error::timed_out, "the other device stopped answering (Connection timed out)"},
      {asio::error::host_unreachable, "the other device stopped answering (No route to host)"},
      {asio::error::network_unreachable,
       "the other device stopped answering (Network is unreachable)"},
      {std::error_code(ETIMEDOUT, std::system_category()),
       "the other device stopped answering (Connection timed out)"},
      {asio::error::connection_reset, "Connection reset by peer"},
      {asio::error::eof, "End of file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wire::connection_failure(c.ec).value().message, c.text) << c.ec.message();
}

TEST(Deadline, EndsTheWaitWhenTheLimitPasses) {
  asio::io_context io;
  auto [ours, theirs] = make_socket_pair(io);
  // Nothing is ever written on theirs, so only the deadline can end the read. After 200 ms the
  // read fails, and expired() tells that the limit caused it.
  auto wait = [&]() -> asio::awaitable<std::pair<bool, bool>> {
    const Deadline deadline(ours, 200ms);
    const auto read = co_await wire::read_u64(ours);
    co_return std::pair{read.has_value(), deadline.expired()};
  };
  const auto [read, expired] = testing::run(io, wait());
  EXPECT_FALSE(read);
  EXPECT_TRUE(expired);
}

TEST(Deadline, LeavesTheSocketAloneOnceItIsGone) {
  asio::io_context io;
  auto [ours, theirs] = make_socket_pair(io);
  // The deadline is created in an inner block, so leaving the block destroys it before the second
  // read.
  auto exchange = [&]() -> asio::awaitable<Result<std::uint64_t>> {
    {
      const Deadline deadline(ours, 300ms);
      auto first = co_await wire::read_u64(ours);
      if (!first || deadline.expired())
        co_return fail("the first answer did not arrive in time");
    }
    // Well past the limit of the deadline that is gone.
    co_return co_await wire::read_u64(ours);
  };
  // The first value comes at once, well within 300 ms. The second comes after 700 ms, past the
  // limit the destroyed deadline had. A successful read of 2 shows the deadline no longer acts on
  // ours.
  const auto second = run_against(io, exchange(), std::move(theirs), [](tcp::socket& s) {
    asio::write(s, asio::buffer(wire::encode_u64(1)));
    std::this_thread::sleep_for(700ms);
    asio::write(s, asio::buffer(wire::encode_u64(2)));
  });
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, 2u);
}

TEST(InterfaceNetworks, TellsWhetherAnAddressIsOnAnInterfacesNetworks) {
  using network::Membership;
  struct Case {
    std::string interface;
    std::string address;
    Membership expected;
  };
  const Case cases[] = {
      {"lo", "127.0.0.1", Membership::Inside},
      {"lo", "127.200.3.4", Membership::Inside},  // the whole 127.0.0.0/8
      {"lo", "10.42.0.7", Membership::Outside},
      {"lo", "128.0.0.1", Membership::Outside},
      {"skyloom-none0", "127.0.0.1", Membership::NoNetwork},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(network::membership(c.interface, asio::ip::make_address_v4(c.address)), c.expected)
        << c.interface << " " << c.address;
  }
}

}  // namespace
}  // namespace skyloom
