/*
 * Tests the handshake in transfer/handshake.hpp, in which version, mode, verdicts and file count
 * each travel as a big-endian u64. engine_side chains confirm_version, confirm_mode and then
 * write_file_count or read_file_count, turning the first failure into a labelled string. Tests
 * either run two engine sides against each other with run_both, or run one against a blocking
 * scripted peer with run_against, and check the exact bytes or values it sent. A Joined engine
 * acts as client and writes its version first; a Hosted one reads first.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "support/loopback.hpp"
#include "transfer/handshake.hpp"

namespace skyloom {
namespace {

using asio::ip::tcp;
using testing::make_socket_pair;
using testing::run_against;
using testing::run_both;

// Refusal texts that name the peer's version, for peers that speak 7 and 9.
const std::string kIncompatible7 =
    "Peer's version 7 not compatible, please update Skyloom to the latest version on both "
    "devices.";
const std::string kIncompatible9 =
    "Peer's version 9 not compatible, please update Skyloom to the latest version on both "
    "devices.";

// Joined plays the client role and Hosted plays the host role.
const PeerResource kClient = Joined{"127.0.0.1"};
const PeerResource kHost = Hosted{};
// Three paths, so a sending engine writes a count of 3.
const Mode kSend = Send{{"/tmp/a", "/tmp/b", "/tmp/c"}};
const Mode kReceive = Receive{"/tmp/in"};

// The engine's side of the handshake as a transfer runs it; the outcome as one text.
asio::awaitable<std::string> engine_side(Mode mode, PeerResource resource, tcp::socket& socket) {
  // The first failing step stops the chain, and its message is prefixed with the step's name.
  if (auto v = co_await confirm_version(resource, socket); !v)
    co_return "version: " + v.error().message;
  if (auto m = co_await confirm_mode(mode, resource, socket); !m)
    co_return "mode: " + m.error().message;
  // A sender writes its file count; a receiver reads it and appends it, so a receiver told 3 gives
  // "ok:3".
  if (const auto* send = std::get_if<Send>(&mode)) {
    if (auto w = co_await write_file_count(socket, send->files.size()); !w)
      co_return "count: " + w.error().message;
    co_return "ok";
  }
  auto n = co_await read_file_count(socket);
  if (!n)
    co_return "count: " + n.error().message;
  co_return "ok:" + std::to_string(*n);
}

// Copies the encoded bytes into a vector so byte sequences can be compared with EXPECT_EQ.
std::vector<std::uint8_t> u64(std::uint64_t v) {
  auto b = wire::encode_u64(v);
  return {b.begin(), b.end()};
}

// A scripted peer that writes and reads raw u64 values with blocking calls and keeps a log of
// everything it read.
struct Script {
  // Every value read, in order, so tests can check what the engine sent.
  std::vector<std::uint64_t> read_log;
  static void put(tcp::socket& s, std::uint64_t v) { asio::write(s, asio::buffer(u64(v))); }
  std::uint64_t get(tcp::socket& s) {
    wire::U64Bytes b{};
    // asio::read without an error code blocks for all 8 bytes or throws.
    asio::read(s, asio::buffer(b));
    read_log.push_back(wire::decode_u64(b));
    return read_log.back();
  }
};

TEST(Handshake, U64IsBigEndian) {
  // Most significant byte first: 8 becomes seven zeros and then 8.
  EXPECT_EQ(u64(8), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 8}));
  EXPECT_EQ(u64(0x0102030405060708ull), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  const wire::U64Bytes b{0xff, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(wire::decode_u64(b), 0xff00000000000001ull);
}

TEST(Handshake, ClientSendingThreeFilesWritesTheExactBytes) {
  asio::io_context io;
  auto [client, host] = make_socket_pair(io);
  // Room for three u64 values: version, mode and count.
  std::vector<std::uint8_t> from_client(24);
  auto result =
      run_against(io, engine_side(kSend, kClient, client), std::move(host), [&](tcp::socket& s) {
        // The client engine writes version 8, the host script answers 8, then the engine sends
        // mode 1 for send, gets verdict 1 and writes count 3.
        asio::read(s, asio::buffer(from_client.data(), 8));
        Script::put(s, 8);
        asio::read(s, asio::buffer(from_client.data() + 8, 8));
        Script::put(s, 1);
        asio::read(s, asio::buffer(from_client.data() + 16, 8));
      });
  EXPECT_EQ(result, "ok");
  std::vector<std::uint8_t> expected;
  for (std::uint64_t v : {8, 1, 3}) {
    auto b = u64(v);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  EXPECT_EQ(from_client, expected);
}

TEST(Handshake, HostReceivingAnswersWithTheExactBytes) {
  asio::io_context io;
  auto [client, host] = make_socket_pair(io);
  std::vector<std::uint8_t> from_host(16);
  std::vector<std::uint8_t> leftover;
  auto result =
      run_against(io, engine_side(kReceive, kHost, host), std::move(client), [&](tcp::socket& s) {
        // Roles reversed: the scripted client speaks first with 8 and the engine answers 8; mode 1
        // gets verdict 1 back, and count 3 ends as "ok:3".
        Script::put(s, 8);
        asio::read(s, asio::buffer(from_host.data(), 8));
        Script::put(s, 1);
        asio::read(s, asio::buffer(from_host.data() + 8, 8));
        Script::put(s, 3);
      });
  EXPECT_EQ(result, "ok:3");
  EXPECT_EQ(from_host, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(Handshake, TwoEnginesAgreeInEitherRoleAndDirection) {
  struct Case {
    Mode client_mode, host_mode;
    std::string client_result, host_result;
  };
  // Opposite modes agree and the receiver reports the sender's 3 files; matching modes fail on
  // both ends with one message.
  const Case cases[] = {
      {kSend, kReceive, "ok", "ok:3"},
      {kReceive, kSend, "ok:3", "ok"},
      {kSend, kSend, "mode: Both ends of the transfer selected send",
       "mode: Both ends of the transfer selected send"},
      {kReceive, kReceive, "mode: Both ends of the transfer selected receive",
       "mode: Both ends of the transfer selected receive"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto [client, host] = make_socket_pair(io);
    // Both engines share one io_context, so neither side needs a scripted thread.
    auto [cr, hr] = run_both(io, engine_side(c.client_mode, kClient, client),
                             engine_side(c.host_mode, kHost, host));
    EXPECT_EQ(cr, c.client_result);
    EXPECT_EQ(hr, c.host_result);
  }
}

TEST(Handshake, OlderPeerIsToldNoAndNamed) {
  for (const auto& resource : {kClient, kHost}) {
    asio::io_context io;
    auto [engine_end, peer_end] = make_socket_pair(io);
    Script script;
    auto result = run_against(io, engine_side(kSend, resource, engine_end), std::move(peer_end),
                              [&](tcp::socket& s) {
                                // A joined engine writes its version first, so the script reads 8
                                // and then answers 7; a hosted engine waits for the 7 first.
                                if (is_joined(resource)) {
                                  script.get(s);
                                  Script::put(s, 7);
                                } else {
                                  Script::put(s, 7);
                                  script.get(s);
                                }
                                // After refusing the older peer the engine still writes verdict 0,
                                // giving read_log {8, 0}.
                                script.get(s);  // the verdict
                              });
    EXPECT_EQ(result, "version: " + kIncompatible7);
    EXPECT_EQ(script.read_log, (std::vector<std::uint64_t>{8, 0}));
  }
}

TEST(Handshake, NewerPeerJudges) {
  struct Case {
    std::uint64_t verdict;
    std::string result;
  };
  // The peer reports 9 and the engine sends 8, so the newer peer's verdict decides: 1 or 2 go on,
  // while 0 ends with the refusal that names 9.
  for (const auto& c : {Case{2, "ok:0"}, Case{1, "ok:0"}, Case{0, "version: " + kIncompatible9}}) {
    asio::io_context io;
    auto [engine_end, peer_end] = make_socket_pair(io);
    Script script;
    auto result = run_against(io, engine_side(kReceive, kHost, engine_end), std::move(peer_end),
                              [&](tcp::socket& s) {
                                Script::put(s, 9);
                                script.get(s);
                                Script::put(s, c.verdict);
                                // After a refusal the engine stops, so the script sends nothing
                                // more.
                                if (c.verdict == 0)
                                  return;
                                Script::put(s, 1);  // the client sends
                                script.get(s);
                                // A count of 0 makes the receiving engine report "ok:0".
                                Script::put(s, 0);  // no files
                              });
    EXPECT_EQ(result, c.result) << c.verdict;
  }
}

TEST(Handshake, HostAcceptsAnyOtherModeValue) {
  for (const auto& mode : {kSend, kReceive}) {
    asio::io_context io;
    auto [engine_end, peer_end] = make_socket_pair(io);
    Script script;
    auto result = run_against(io, confirm_mode(mode, kHost, engine_end), std::move(peer_end),
                              [&](tcp::socket& s) {
                                // 5 is a mode value the client never sends; a host in either mode
                                // still answers verdict 1.
                                Script::put(s, 5);
                                script.get(s);
                              });
    EXPECT_TRUE(result);
    EXPECT_EQ(script.read_log, std::vector<std::uint64_t>{1});
  }
}

TEST(Handshake, ClientAcceptsOnlyVerdictOne) {
  struct Case {
    Mode mode;
    std::uint64_t verdict;
    std::string error;
  };
  // The client takes only verdict 1 as acceptance; 2 and 0 both fail with a message naming the
  // engine's own mode.
  const Case cases[] = {
      {kSend, 2, "Both ends of the transfer selected send"},
      {kReceive, 2, "Both ends of the transfer selected receive"},
      {kSend, 0, "Both ends of the transfer selected send"},
      {kSend, 1, ""},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto [engine_end, peer_end] = make_socket_pair(io);
    Script script;
    auto result = run_against(io, confirm_mode(c.mode, kClient, engine_end), std::move(peer_end),
                              [&](tcp::socket& s) {
                                script.get(s);
                                Script::put(s, c.verdict);
                              });
    if (c.error.empty()) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(result.error().kind, ErrorKind::Peer);
    }
    // The client writes mode 1 when sending and 0 when receiving.
    EXPECT_EQ(script.read_log, std::vector<std::uint64_t>{is_send(c.mode) ? 1u : 0u});
  }
}

TEST(Handshake, PeerClosingMidValueIsEndOfFile) {
  asio::io_context io;
  auto [engine_end, peer_end] = make_socket_pair(io);
  auto result =
      run_against(io, confirm_version(kHost, engine_end), std::move(peer_end), [](tcp::socket& s) {
        // Only four of the eight bytes are written before the script ends.
        const std::uint8_t half[4] = {0, 0, 0, 0};
        asio::write(s, asio::buffer(half));
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "End of file");
  // The other side ended: a caller can tell that from a failure of this device.
  EXPECT_EQ(result.error().kind, ErrorKind::Peer);
}

TEST(Handshake, ReceiverToldZeroFilesReadsNothingMore) {
  asio::io_context io;
  auto [engine_end, peer_end] = make_socket_pair(io);
  auto result = run_against(io, read_file_count(engine_end), std::move(peer_end),
                            [](tcp::socket& s) { Script::put(s, 0); });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 0u);
}

}  // namespace
}  // namespace skyloom
