// What keeps a transfer connection honest about its peer: the kernel's limits for a peer that
// vanished.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "support/loopback.hpp"
#include "wire/wire.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::make_socket_pair;
using testing::run_against;

int tcp_option(tcp::socket& socket, int level, int option) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(socket.native_handle(), level, option, &value, &size), 0);
  return value;
}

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
  const ConnectionLimits quick{.keepalive_idle = 1s,
                               .keepalive_interval = 1s,
                               .keepalive_probes = 1,
                               .unanswered = 1s,
                               .handshake = 1s};
  ASSERT_TRUE(wire::tune_connection(ours, quick));
  ASSERT_TRUE(wire::tune_connection(theirs, quick));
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

}  // namespace
}  // namespace skyloom

namespace skyloom {
namespace {

// A failure on the connection is the other device's (Peer) and carries the system's code, so a
// program can tell a refused connection, a reset and the end of the stream apart without
// reading the text. (A wrong password, which has no system code, is in the stream's tests.)
TEST(ConnectionErrors, KindAndCodeOfEachWayAConnectionFails) {
  asio::io_context io;
  {
    tcp::socket socket(io);
    // Nothing listens on a port that was free a moment ago.
    const tcp::endpoint nobody(asio::ip::address_v4::loopback(), testing::free_port());
    const auto connected = testing::run(io, wire::connect(socket, nobody));
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().kind, ErrorKind::Peer);
    EXPECT_EQ(connected.error().code, std::errc::connection_refused);
    EXPECT_EQ(connected.error().code.category(), std::system_category());
  }
  struct Case {
    const char* what;
    std::function<void(tcp::socket&)> script;
    std::error_code code;
  };
  const Case cases[] = {
      {"the end of the stream", [](tcp::socket& s) { s.shutdown(tcp::socket::shutdown_send); },
       asio::error::eof},
      {"a reset",
       [](tcp::socket& s) {
         // Closed with a linger time of zero, the socket answers with a reset.
         const linger abort{1, 0};
         ASSERT_EQ(::setsockopt(s.native_handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
         s.close();
       },
       std::error_code(ECONNRESET, std::system_category())},
  };
  for (const auto& c : cases) {
    auto [ours, theirs] = make_socket_pair(io);
    const auto read = run_against(io, wire::read_u64(ours), std::move(theirs), c.script);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().kind, ErrorKind::Peer) << c.what;
    EXPECT_EQ(read.error().code, c.code) << c.what << ": " << read.error().code.message();
    EXPECT_EQ(read.error().message, c.code.message()) << c.what;
  }
}

}  // namespace
}  // namespace skyloom
