// No peer holds a transfer: a peer that falls silent at any step after connecting is named
// within its limit, on both sides and in both roles, while a peer that is only hashing a large
// file is waited for; and a crowd of idle connections delays the real peer by nothing. Whole
// engines on one side, a scripted peer (blocking calls on its own thread) on the other, over
// real TCP on a free port; the limits are shortened so that every wait takes well under a
// second or two.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "core/stream/stream_peer.hpp"
#include "support/fake_control.hpp"
#include "support/loopback.hpp"
#include "support/recording_ui.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_side.hpp"
#include "support/wait.hpp"
#include "utils/hash_file.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::has_message;
using testing::pattern;
using testing::Side;
using testing::StreamPeer;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPassword = "correct horse";  // the key the stream peer's frames use

// Hashing at 1 MB/s: a file of 1,000,000 bytes may take the peer 1 s more than the silence.
constexpr ConnectionLimits kLimits{.keepalive_idle = 5s,
                                   .keepalive_interval = 1s,
                                   .keepalive_probes = 2,
                                   .unanswered = 10s,
                                   .handshake = 1s,
                                   .silence = 300ms,
                                   .slowest_hash_bytes_per_second = 1'000'000};
constexpr std::size_t kBig = 1'000'000;

// The process's descriptors that are sockets: the crowd's ends and the engine's.
std::size_t open_sockets() {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    n += fs::read_symlink(entry.path(), ec).native().starts_with("socket:") ? 1 : 0;
  }
  return n;
}

// The peer's half of the handshake, as the client (it joined) or as the host.
void client_handshake(StreamPeer& p, bool peer_sends) {
  p.put(8);
  EXPECT_EQ(p.get(), 8u);
  p.put(peer_sends ? wire::mode_send : wire::mode_receive);
  EXPECT_EQ(p.get(), wire::verdict_accepted);
}
void host_handshake(StreamPeer& p) {
  EXPECT_EQ(p.get(), 8u);
  p.put(8);
  p.get();
  p.put(wire::verdict_accepted);
}
// What a receiving peer reads of the engine's first file's details (name "a.txt").
void read_details(StreamPeer& p) {
  EXPECT_EQ(p.get(), 1u);  // the count
  const auto length = p.get();
  p.get_bytes(length);
  p.get();
}

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::free_port();
    write_file(src_ / "a.txt", "abc");
    write_file(src_ / "big.bin", pattern(kBig, 7));
  }

  TransferRequest request(bool sends, bool hosts) const {
    TransferRequest r;
    r.port = port_;
    r.password = kPassword;
    r.limits = kLimits;
    r.direct = hosts ? PeerResource(Hosted{}) : PeerResource(Joined{"127.0.0.1"});
    // The peer played here speaks version 8 (the stream protocol's limits are its own tests').
    r.protocol = Protocol::Version8;
    if (sends)
      r.mode = Send{{src_ / (big_ ? "big.bin" : "a.txt")}};
    else
      r.mode = Receive{inbox_.path()};
    return r;
  }

  // Runs the engine against `script`, which plays the peer on its own thread and then holds
  // the connection open without a word until the engine has ended. Gives how long the engine
  // went on after the script ended.
  Clock::duration run(Side& engine, bool sends, bool hosts,
                      const std::function<void(StreamPeer&)>& script) {
    asio::io_context io;
    std::optional<tcp::acceptor> listener;
    if (!hosts)
      listener.emplace(io, tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    std::promise<Clock::time_point> stalled;
    std::promise<void> ended;
    engine.start(request(sends, hosts));
    std::thread peer([&] {
      tcp::socket s(io);
      try {
        if (hosts) {
          EXPECT_TRUE(
              wait_until([&] { return has_message(*engine.ui, "Waiting for connection..."); }));
          s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
        } else {
          listener->accept(s);
        }
        StreamPeer p{s};
        script(p);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the scripted peer failed: " << e.what();
      }
      stalled.set_value(Clock::now());
      ended.get_future().wait();
    });
    const bool finished = wait_until([&] { return engine.finished(); });
    const auto end = Clock::now();
    ended.set_value();
    peer.join();
    EXPECT_TRUE(finished);
    return end - stalled.get_future().get();
  }

  std::uint16_t port_ = 0;
  TempDir src_, inbox_;
  bool big_ = false;
};

// A peer that falls silent after each step: the engine ends within the step's limit, with a
// line that names the limit and what it waited for.
TEST_F(LimitsTest, ASilentPeerIsNamedWithinTheLimitOfEachStep) {
  const std::string quiet = "the other device sent nothing for 0.3 s while ";
  const std::string no_handshake =
      "the other device did not confirm version and direction within 1 s";
  struct Case {
    std::string name;
    bool engine_sends, engine_hosts;
    std::function<void(StreamPeer&)> script;
    std::string line;
    std::chrono::milliseconds limit;
    bool holds_a_copy = false;  // the engine's folder holds a.txt with 3 other bytes
  };
  const auto frame_header = [](StreamPeer& p) { p.put(3 + Cipher::overhead); };
  const Case cases[] = {
      {"the host says nothing", true, false, [](StreamPeer&) {},
       "Error confirming version: " + no_handshake, kLimits.handshake},
      {"the host answers the version only", false, false,
       [](StreamPeer& p) {
         EXPECT_EQ(p.get(), 8u);
         p.put(8);
       },
       "Error confirming mode: " + no_handshake, kLimits.handshake},
      {"no count", false, false, host_handshake,
       "Error reading number of files: " + quiet + "the number of files was expected",
       kLimits.silence},
      {"no details", false, true,
       [](StreamPeer& p) {
         client_handshake(p, true);
         p.put(1);
       },
       "Error receiving file: " + quiet + "a file was expected", kLimits.silence},
      {"half the details", false, true,
       [](StreamPeer& p) {
         client_handshake(p, true);
         p.put(1);
         p.put(5);
         p.put_bytes("a.t");
       },
       "Error receiving file: " + quiet + "a file was expected", kLimits.silence},
      {"no digest", false, true,
       [](StreamPeer& p) {
         client_handshake(p, true);
         p.put(1);
         p.details("a.txt", 3);
         EXPECT_EQ(p.get(), wire::answer_yes);
       },
       "Error receiving file: " + quiet + "its digest of the file was expected",
       hashing_allowance(kLimits, 3), true},
      {"no frame", false, true,
       [](StreamPeer& p) {
         client_handshake(p, true);
         p.put(1);
         p.details("a.txt", 3);
         EXPECT_EQ(p.get(), wire::answer_no);
       },
       "Error receiving file: " + quiet + "the file's data was expected", kLimits.silence},
      {"half a frame", false, true,
       [&](StreamPeer& p) {
         client_handshake(p, true);
         p.put(1);
         p.details("a.txt", 3);
         EXPECT_EQ(p.get(), wire::answer_no);
         frame_header(p);
         p.put_bytes("0123456789");
       },
       "Error receiving file: " + quiet + "the file's data was expected", kLimits.silence},
      {"no end marker", false, true,
       [](StreamPeer& p) {
         client_handshake(p, true);
         p.put(1);
         p.details("a.txt", 3);
         EXPECT_EQ(p.get(), wire::answer_no);
         p.frame("abc");
       },
       "Error receiving file: " + quiet + "the file's data was expected", kLimits.silence},
      {"no acknowledgement", false, true,
       [](StreamPeer& p) {
         client_handshake(p, true);
         p.put(2);
         p.details("a.txt", 3);
         EXPECT_EQ(p.get(), wire::answer_no);
         p.frame("abc");
         p.put(wire::end_marker);
         EXPECT_EQ(p.get(), wire::confirmation);
       },
       "Error receiving file: " + quiet + "the acknowledgement of the file was expected",
       kLimits.silence},
      {"no answer", true, true,
       [](StreamPeer& p) {
         client_handshake(p, false);
         read_details(p);
       },
       "Error sending file: " + quiet + "its answer whether it holds the file was expected",
       kLimits.silence},
      {"no comparison", true, true,
       [](StreamPeer& p) {
         client_handshake(p, false);
         read_details(p);
         p.put(wire::answer_yes);
         p.get_bytes(wire::digest_size);
       },
       "Error sending file: " + quiet + "its comparison of the digests was expected",
       hashing_allowance(kLimits, 3)},
      {"no confirmation", true, true,
       [](StreamPeer& p) {
         client_handshake(p, false);
         read_details(p);
         p.put(wire::answer_no);
         p.get_bytes(p.get());
         EXPECT_EQ(p.get(), wire::end_marker);
       },
       "Error sending file: " + quiet + "the confirmation of the file was expected",
       kLimits.silence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(inbox_.path());
    fs::create_directories(inbox_.path());
    if (c.holds_a_copy)
      write_file(inbox_ / "a.txt", "xyz");
    Side engine(std::make_shared<testing::FakeControl>());
    const auto went_on = run(engine, c.engine_sends, c.engine_hosts, c.script);
    ASSERT_TRUE(engine.ui->outcome());
    EXPECT_EQ(engine.ui->outcome()->message, c.line);
    EXPECT_TRUE(has_message(*engine.ui, c.line));
    // The handshake's limit runs from the connection, before the scripted peer's accept returns.
    if (c.limit != kLimits.handshake) {
      EXPECT_GE(went_on, c.limit - 50ms);
    }
    EXPECT_LT(went_on, c.limit + 3s);
  }
}

// The existence check waits for a peer that hashes a large file: here 1,000,000 bytes at the
// slowest rate allowed take 1 s more than the silence, and the peer answers after 0.8 s.
TEST_F(LimitsTest, APeerHashingALargeFileIsWaitedFor) {
  big_ = true;
  const std::string content = pattern(kBig, 7);
  const auto digest = utils::sha256(content);
  const std::string digest_bytes(digest->begin(), digest->end());
  struct Case {
    std::string name;
    bool engine_sends;
    std::function<void(StreamPeer&)> script;
  };
  const Case cases[] = {
      {"the sender hashes", false,
       [&](StreamPeer& p) {
         client_handshake(p, true);
         p.put(1);
         p.details("big.bin", kBig);
         EXPECT_EQ(p.get(), wire::answer_yes);
         std::this_thread::sleep_for(800ms);
         p.put_bytes(digest_bytes);
         EXPECT_EQ(p.get(), wire::answer_yes);
       }},
      {"the recipient hashes", true,
       [&](StreamPeer& p) {
         client_handshake(p, false);
         read_details(p);
         p.put(wire::answer_yes);
         EXPECT_EQ(p.get_bytes(wire::digest_size), digest_bytes);
         std::this_thread::sleep_for(800ms);
         p.put(wire::answer_yes);
       }},
  };
  ASSERT_GT(800ms, kLimits.silence);
  ASSERT_LT(800ms, hashing_allowance(kLimits, kBig));
  write_file(inbox_ / "big.bin", content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Side engine(std::make_shared<testing::FakeControl>());
    (void)run(engine, c.engine_sends, true, c.script);
    ASSERT_TRUE(engine.ui->outcome());
    EXPECT_EQ(engine.ui->outcome()->message, "Transfer complete");
    EXPECT_TRUE(has_message(*engine.ui, "Recipient already has this file, skipping."));
  }
}

// 500 connections that say nothing, opened before the real sender, delay it by no more than
// the handshake limit, and the listener holds no more than its cap of them open meanwhile.
TEST_F(LimitsTest, ACrowdOfIdleConnectionsDoesNotDelayThePeer) {
  constexpr int crowd = 500;
  ConnectionLimits limits = kLimits;
  limits.handshake = 5s;
  Side receiver(std::make_shared<testing::FakeControl>());
  Side sender(std::make_shared<testing::FakeControl>());
  auto host = request(false, true);
  host.limits = limits;
  asio::io_context io;
  std::vector<tcp::socket> idle;
  receiver.start(host);
  ASSERT_TRUE(wait_until([&] { return has_message(*receiver.ui, "Waiting for connection..."); }));
  EXPECT_EQ(open_sockets(), 1u);  // the listener
  for (int i = 0; i < crowd; ++i) {
    idle.emplace_back(io);
    idle.back().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
  }
  const std::string turned_away =
      "Connection from 127.0.0.1 turned away: 16 later connections were confirming version and "
      "direction";
  ASSERT_TRUE(wait_until([&] {
    const auto all = receiver.ui->messages();
    return std::count(all.begin(), all.end(), turned_away) ==
           crowd - static_cast<long>(limits.handshakes_at_once);
  }));
  // The test's own 500, and beside the listener at most the cap of accepted ones.
  EXPECT_LE(open_sockets(), crowd + limits.handshakes_at_once + 1);

  const auto start = Clock::now();
  auto join = request(true, false);
  join.limits = limits;
  sender.start(join);
  ASSERT_TRUE(wait_until([&] { return receiver.finished() && sender.finished(); }));
  EXPECT_LT(Clock::now() - start, limits.handshake);
  EXPECT_EQ(sender.last(), "Transfer complete");
  EXPECT_EQ(receiver.last(), "Transfer complete");
  EXPECT_EQ(testing::read_file(inbox_ / "a.txt"), "abc");
}

}  // namespace
}  // namespace skyloom
