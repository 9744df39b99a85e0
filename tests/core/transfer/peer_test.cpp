// Who becomes the peer of a transfer, when a peer is given up, and what is checked before any
// peer is looked for: whole transfers between two engines over real TCP on a free port of each
// test's own, with an in-process network manager standing in for NetworkManager. Tests that
// need a second interface or a link that goes down make them in the test's own network
// namespace, and need root for it. The limits are shortened so that every wait takes a second
// or two; bench/vanishing-peer.sh runs the real ones.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sched.h>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "runtime/runtime.hpp"
#include "support/fake_control.hpp"
#include "support/loopback.hpp"
#include "support/netns.hpp"
#include "support/recording_ui.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_side.hpp"
#include "support/wait.hpp"
#include "support/worker_namespace.hpp"
#include "transfer/control.hpp"
#include "transfer/run.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::FakeControl;
using testing::has_message;
using testing::pattern;
using testing::read_file;
using testing::RecordingUI;
using testing::shell_ok;
using testing::Side;
using testing::TempDir;
using testing::wait_until;
using testing::WorkerNamespace;
using testing::write_file;
namespace fs = std::filesystem;

const std::string kPassword = "Secret42";
const std::string kIncompatible7 =
    "Peer's version 7 not compatible, please update Skyloom to the latest version on both "
    "devices.";

// Short enough for tests, in the same proportions as the real ones.
constexpr ConnectionLimits kQuick{.keepalive_idle = 1s,
                                  .keepalive_interval = 1s,
                                  .keepalive_probes = 2,
                                  .unanswered = 3s,
                                  .handshake = 1s};

int count_message(const RecordingUI& ui, const std::string& text) {
  const auto all = ui.messages();
  return static_cast<int>(std::count(all.begin(), all.end(), text));
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

// Every request meets its peer on this test's port. The hotspot's interface is loopback, where
// both engines meet, unless a test makes a second one.
std::uint16_t test_port = 0;

TransferRequest sending(const fs::path& file) {
  TransferRequest r;
  r.port = test_port;
  r.gateway_poll = 10ms;
  r.mode = Send{{file}};
  r.peer = Peer::Linux;
  r.password = kPassword;
  r.interface = {"lo", ""};
  r.limits = kQuick;
  return r;
}

TransferRequest receiving(const fs::path& folder, std::string peer = "linux") {
  TransferRequest r;
  r.port = test_port;
  r.gateway_poll = 10ms;
  r.mode = Receive{folder};
  r.peer = parse_peer(peer).value();
  r.password = kPassword;
  r.interface = {"lo", ""};
  r.limits = kQuick;
  return r;
}

// A program on the other end that is not a proper peer: a blocking socket on its own thread,
// which connects to the test's port, runs its script and keeps the connection open until it is
// let go. It has connected (or failed to) when the constructor returns, so a peer started after
// it comes after it in the listener's queue.
class Stranger {
 public:
  using Script = std::function<void(tcp::socket&)>;
  Stranger(const std::string& from, const std::string& to, Script script)
      : thread_([this, from, to, script = std::move(script)] {
          try {
            tcp::socket socket(io_);
            socket.open(tcp::v4());
            if (!from.empty())
              socket.bind(tcp::endpoint(asio::ip::make_address_v4(from), 0));
            socket.connect(tcp::endpoint(asio::ip::make_address_v4(to), test_port));
            connected_.set_value();
            script(socket);
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return let_go_; });
          } catch (const std::exception& e) {
            ADD_FAILURE() << "the stranger failed: " << e.what();
          }
          try {
            connected_.set_value();
          } catch (const std::future_error&) {
            // connected before its script failed
          }
        }) {
    connected_.get_future().wait();
  }
  ~Stranger() {
    {
      std::lock_guard lock(mutex_);
      let_go_ = true;
    }
    released_.notify_all();
    thread_.join();
  }

  static void put(tcp::socket& s, std::uint64_t v) {
    asio::write(s, asio::buffer(wire::encode_u64(v)));
  }
  static std::uint64_t get(tcp::socket& s) {
    wire::U64Bytes b{};
    asio::read(s, asio::buffer(b));
    return wire::decode_u64(b);
  }

 private:
  asio::io_context io_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool let_go_ = false;
  std::promise<void> connected_;
  std::thread thread_;
};

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_port = testing::free_port();
    runtime_.emplace(2);
  }
  void TearDown() override {
    runtime_.reset();
    // Tests that made the hotspot's interface leave the namespace as they found it (taking one
    // end of a veth pair away takes both).
    if (testing::private_network)
      (void)shell_ok("ip link del wlan0 2>/dev/null");
  }

  asio::io_context& io() { return runtime_->context(); }
  FakeControl& net() { return *net_; }

  // Each side asks the test's network manager.
  [[nodiscard]] std::shared_ptr<network::Control> control() const { return net_; }

  void start_host(Side& host, TransferRequest request) {
    host.start(std::move(request));
    ASSERT_TRUE(wait_until([&] { return has_message(*host.ui, "Waiting for connection..."); }));
  }

  // The test's namespace gets a second interface, "wlan0", standing for the hotspot's, with
  // 10.42.0.1/24; its veth partner holds 192.168.77.1/24, an address of another network.
  bool add_hotspot_interface() {
    return shell_ok(
        "ip link add wlan0 type veth peer name wired0 && "
        "ip addr add 10.42.0.1/24 dev wlan0 && "
        "ip addr add 192.168.77.1/24 dev wired0 && "
        "ip link set wlan0 up && ip link set wired0 up");
  }

  std::shared_ptr<FakeControl> net_ = std::make_shared<FakeControl>();
  std::optional<Runtime> runtime_;
  TempDir dir_;
};

// Whatever the first connection does short of completing the exchange, the listener drops it,
// says why, and the real peer that connects next gets its file across.
TEST_F(PeerTest, ConnectionsThatCannotBeThePeerAreTurnedAway) {
  const std::string limit =
      "Connection from 127.0.0.1 turned away: it did not confirm version and direction within 1 s";
  struct Case {
    std::string name;
    Stranger::Script script;
    std::string line;
    // The strangers that read the host's answers read version 8's, unless they play Skyloom.
    Protocol protocol = Protocol::Version8;
  };
  const auto offer = [](tcp::socket& s, std::uint64_t m) {
    Stranger::put(s, 8);
    EXPECT_EQ(Stranger::get(s), wire::stream_number);
    EXPECT_EQ(Stranger::get(s), wire::stream_verdict);
    Stranger::put(s, m);
  };
  const Case cases[] = {
      {"sends nothing", [](tcp::socket&) {}, limit, Protocol::Best},
      {"stops inside its version",
       [](tcp::socket& s) {
         const auto bytes = wire::encode_u64(8);
         asio::write(s, asio::buffer(bytes.data(), 4));
       },
       limit},
      {"stops after the versions",
       [](tcp::socket& s) {
         Stranger::put(s, 8);
         EXPECT_EQ(Stranger::get(s), 8u);
       },
       limit},
      // Only a client that announces exactly 8 is offered the stream protocol: older and newer
      // ones meet version 8, texts included.
      {"is version 7",
       [](tcp::socket& s) {
         Stranger::put(s, 7);
         EXPECT_EQ(Stranger::get(s), 8u);
         EXPECT_EQ(Stranger::get(s), wire::verdict_rejected);
       },
       "Connection from 127.0.0.1 turned away: " + kIncompatible7, Protocol::Best},
      {"is version 9 and rejects version 8",
       [](tcp::socket& s) {
         Stranger::put(s, 9);
         EXPECT_EQ(Stranger::get(s), 8u);
         Stranger::put(s, wire::verdict_rejected);
       },
       "Connection from 127.0.0.1 turned away: Peer's version 9 not compatible, please update "
       "Skyloom to the latest version on both devices.",
       Protocol::Best},
      {"receives as well",
       [](tcp::socket& s) {
         Stranger::put(s, 8);
         EXPECT_EQ(Stranger::get(s), 8u);
         Stranger::put(s, wire::mode_receive);
         EXPECT_EQ(Stranger::get(s), wire::verdict_rejected);
       },
       "Connection from 127.0.0.1 turned away: Both ends of the transfer selected receive"},
      {"closes at once", [](tcp::socket& s) { s.close(); },
       "Connection from 127.0.0.1 turned away: End of file", Protocol::Best},
      {"stops after answering the stream protocol's offer",
       [&](tcp::socket& s) { offer(s, wire::stream_mode_send); }, limit, Protocol::Best},
      {"stops before its proof",
       [&](tcp::socket& s) {
         offer(s, wire::stream_mode_send);
         EXPECT_EQ(Stranger::get(s), wire::verdict_accepted);
         std::array<std::uint8_t, 16 + 32> salt_and_nonce{};
         asio::read(s, asio::buffer(salt_and_nonce));
       },
       limit, Protocol::Best},
      {"receives as well, in the stream protocol",
       [&](tcp::socket& s) {
         offer(s, wire::stream_mode_receive);
         EXPECT_EQ(Stranger::get(s), wire::verdict_rejected);
       },
       "Connection from 127.0.0.1 turned away: Both ends of the transfer selected receive",
       Protocol::Best},
  };
  net().set_gateway("127.0.0.1");
  write_file(dir_ / "a.bin", pattern(1'500'000, 3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir inbox;
    Side receiver(control()), sender(control());
    TransferRequest request = receiving(inbox.path());
    request.protocol = c.protocol;
    start_host(receiver, request);
    {
      // The stranger is dealt with on its own first: a peer connecting meanwhile would be taken
      // at once, side by side, and the stranger dropped without a word.
      Stranger stranger("", "127.0.0.1", c.script);
      ASSERT_TRUE(wait_until([&] { return has_message(*receiver.ui, c.line); }));
      sender.start(sending(dir_ / "a.bin"));
      ASSERT_TRUE(wait_until([&] { return receiver.finished() && sender.finished(); }));
    }
    EXPECT_EQ(read_file(inbox / "a.bin"), read_file(dir_ / "a.bin"));
    EXPECT_EQ(sender.last(), "Transfer complete");
    EXPECT_EQ(receiver.last(), "Transfer complete");
    for (const Side* side : {&sender, &receiver}) {
      ASSERT_TRUE(side->ui->outcome());
      EXPECT_EQ(side->ui->outcome()->kind, Outcome::Kind::Completed);
      EXPECT_EQ(side->ui->outcome()->message, "Transfer complete");
    }
    const auto got = receiver.ui->messages();
    const auto dropped = std::find(got.begin(), got.end(), c.line);
    ASSERT_NE(dropped, got.end()) << ::testing::PrintToString(got);
    // It says so, listens again, and then takes the real peer, once.
    ASSERT_NE(dropped + 1, got.end());
    EXPECT_EQ(*(dropped + 1), "Waiting for connection...");
    EXPECT_EQ(count_message(*receiver.ui, "Connection accepted"), 1);
    EXPECT_EQ(receiver.ui->count("enable"), 1);
  }
}

// Once the peer is found no one else gets in: the listener is closed.
TEST_F(PeerTest, NoConnectionGetsInAfterThePeer) {
  net().set_gateway("127.0.0.1");
  Side receiver(control());
  // The peer played here speaks version 8 and reads its answers.
  TransferRequest request = receiving(dir_.path());
  request.protocol = Protocol::Version8;
  start_host(receiver, request);
  std::promise<void> after;
  {
    Stranger peer("", "127.0.0.1", [&](tcp::socket& s) {
      Stranger::put(s, 8);
      EXPECT_EQ(Stranger::get(s), 8u);
      Stranger::put(s, wire::mode_send);
      EXPECT_EQ(Stranger::get(s), wire::verdict_accepted);
      after.set_value();
    });
    after.get_future().wait();
    ASSERT_TRUE(wait_until([&] { return has_message(*receiver.ui, "Connection accepted"); }));
    asio::io_context io;
    tcp::socket late(io);
    std::error_code ec;
    late.connect(tcp::endpoint(asio::ip::address_v4::loopback(), test_port), ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
  }
  ASSERT_TRUE(wait_until([&] { return receiver.finished(); }));
}

// A hotspot host takes connections only from its hotspot's networks; listening on a network the
// user already shares with the peer (--listen) takes them from every address.
TEST_F(PeerTest, ConnectionsFromOutsideTheHotspotsNetworkAreDropped) {
  SKYLOOM_REQUIRE_PRIVATE_NETWORK();
  if (!add_hotspot_interface())
    GTEST_SKIP() << "needs the ip tool and veth links to make a second interface";
  net().set_gateway("10.42.0.1");
  const auto on_wlan0 = [](TransferRequest request) {
    request.interface = {"wlan0", ""};
    return request;
  };
  write_file(dir_ / "a.txt", "from the hotspot");

  // Hosting the hotspot on wlan0: the stranger from 192.168.77.1 is dropped at once, without
  // a word from the host, and a peer on 10.42.0.0/24 then sends its file.
  {
    const TempDir inbox;
    Side receiver(control()), sender(control());
    start_host(receiver, on_wlan0(receiving(inbox.path())));
    {
      Stranger stranger("192.168.77.1", "10.42.0.1", [](tcp::socket& s) {
        wire::U64Bytes b{};
        std::error_code ec;
        asio::read(s, asio::buffer(b), ec);
        EXPECT_EQ(ec, asio::error::eof);
      });
      ASSERT_TRUE(wait_until([&] {
        return has_message(*receiver.ui,
                           "Connection from 192.168.77.1 ignored: it is not on the hotspot's "
                           "network");
      }));
    }
    sender.start(on_wlan0(sending(dir_ / "a.txt")));
    ASSERT_TRUE(wait_until([&] { return receiver.finished() && sender.finished(); }));
    EXPECT_EQ(read_file(inbox / "a.txt"), "from the hotspot");
    EXPECT_EQ(receiver.last(), "Transfer complete");
  }

  // Listening directly: the same address is a peer like any other.
  {
    const TempDir inbox;
    Side receiver(control());
    TransferRequest request = on_wlan0(receiving(inbox.path()));
    request.direct = Hosted{};
    // The peer played here speaks version 8 and reads its answers.
    request.protocol = Protocol::Version8;
    start_host(receiver, request);
    Stranger peer("192.168.77.1", "10.42.0.1", [](tcp::socket& s) {
      Stranger::put(s, 8);
      EXPECT_EQ(Stranger::get(s), 8u);
      Stranger::put(s, wire::mode_send);
      EXPECT_EQ(Stranger::get(s), wire::verdict_accepted);
      Stranger::put(s, 0);  // no files
    });
    ASSERT_TRUE(wait_until([&] { return receiver.finished(); }));
    EXPECT_EQ(receiver.last(), "Transfer complete");
  }
}

// A peer that walks out of range in the middle of a file: the sender's link goes down, nothing
// more arrives at either end, and each gives up within the limits, says why, cleans up and
// lets the page go.
TEST_F(PeerTest, AVanishedPeerEndsBothSides) {
  SKYLOOM_REQUIRE_PRIVATE_NETWORK();
  // The sender's engine runs on a worker of its own in a network namespace of its own, joined
  // to the test's namespace by a veth pair: wlan0 (10.77.0.1, the receiver's hotspot) and
  // vb0 (10.77.0.2).
  Runtime sender_runtime(1);
  const WorkerNamespace far(sender_runtime, CLONE_NEWNET);
  if (!far.ready())
    GTEST_SKIP() << "needs root for a second network namespace: " << far.error();
  if (!shell_ok("ip link add wlan0 type veth peer name vb0 netns " +
                std::to_string(far.thread_id()) +
                " && ip addr add 10.77.0.1/24 dev wlan0 && ip link set wlan0 up") ||
      far.shell("ip addr add 10.77.0.2/24 dev vb0 && ip link set vb0 up") != 0) {
    GTEST_SKIP() << "needs the ip tool and veth links";
  }
  net().set_gateway("10.77.0.1");
  // Sparse: reading it costs nothing, and it is far too large to cross before the link goes.
  const fs::path big = dir_ / "big.bin";
  write_file(big, "");
  fs::resize_file(big, 64ull << 30);
  const TempDir inbox;

  // Made on the worker, the sender's engine runs its transfers in the worker's namespace.
  Side receiver(control());
  const auto far_side = far.run([this] { return std::make_unique<Side>(control()); });
  Side& sender = *far_side;
  TransferRequest host = receiving(inbox.path());
  host.interface = {"wlan0", ""};
  start_host(receiver, host);
  TransferRequest guest = sending(big);
  guest.interface = {"wlan0", ""};
  sender.start(guest);
  ASSERT_TRUE(wait_until([&] { return !receiver.ui->progress().empty(); }));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(far.shell("ip link set vb0 down"), 0);

  ASSERT_TRUE(wait_until([&] { return receiver.finished() && sender.finished(); }));
  // The data that crossed stays under its ".part" name, which the receiver names last.
  EXPECT_TRUE(has_message(
      *receiver.ui,
      "Error receiving file: the other device stopped answering (Connection timed out)"))
      << ::testing::PrintToString(receiver.ui->messages());
  EXPECT_EQ(receiver.last(), "The incomplete data is kept as big.bin.part");
  const std::string sent = sender.last();
  EXPECT_TRUE(starts_with(sent, "Error sending file: the other device stopped answering ("))
      << sent;
  const std::string ssid = derive_ssid(derive_key(kPassword).value());
  for (Side* side : {&sender, &receiver}) {
    SCOPED_TRACE(::testing::PrintToString(side->ui->messages()));
    EXPECT_FALSE(has_message(*side->ui, "Transfer complete"));
    ASSERT_TRUE(side->ui->outcome());
    EXPECT_EQ(side->ui->outcome()->kind, Outcome::Kind::Failed);
    EXPECT_FALSE(has_message(*side->ui, "Failed to shut down TCP stream."));
    EXPECT_EQ(side->ui->count("enable"), 1);
    EXPECT_EQ(side->ui->events().back(), "enable");
  }
  EXPECT_EQ(net().count({"stop", ssid}), 2u);
}

// A receive folder that cannot take files ends the transfer before anything is set up: no
// nmcli call (not even a deletion), no listener, and the page is let go.
TEST_F(PeerTest, TheReceiveFolderIsCheckedBeforeAnyNetwork) {
  // The engine runs on a worker with a mount namespace of its own, where one folder is
  // mounted read-only: root may write anywhere else.
  Runtime runtime(1);
  const WorkerNamespace mounts(runtime, CLONE_NEWNS);
  const fs::path read_only = dir_ / "read-only";
  fs::create_directories(read_only);
  const bool can_mount =
      mounts.ready() &&
      mounts.shell("mount --bind '" + read_only.string() + "' '" + read_only.string() +
                   "' && mount -o remount,bind,ro '" + read_only.string() + "'") == 0;
  write_file(dir_ / "a-file", "not a folder");

  struct Case {
    fs::path folder;
    std::string message;
  };
  std::vector<Case> cases = {
      {dir_ / "missing", (dir_ / "missing").string() + " does not exist"},
      {dir_ / "missing/deeper", (dir_ / "missing/deeper").string() + " does not exist"},
      {dir_ / "a-file", (dir_ / "a-file").string() + " is not a folder"},
  };
  if (can_mount) {
    cases.push_back({read_only, read_only.string() + " is not writable: Read-only file system"});
  } else {
    std::cerr << "the read-only folder is left out: needs root to mount ("
              << (mounts.ready() ? "mount failed" : mounts.error()) << ")\n";
  }
  // Hosting (from a Linux sender), joining (a Windows sender), and listening directly.
  for (const bool direct : {false, true}) {
    for (const std::string peer : {"linux", "windows"}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string() + " " + peer + (direct ? " direct" : ""));
        // Made on the worker, the engine sees the worker's mounts.
        const auto side = mounts.run([this] { return std::make_unique<Side>(control()); });
        Side& receiver = *side;
        TransferRequest request = receiving(c.folder, peer);
        if (direct)
          request.direct = Hosted{};
        receiver.start(request);
        ASSERT_TRUE(wait_until([&] { return receiver.finished(); }));
        EXPECT_EQ(receiver.ui->events(),
                  (std::vector<std::string>{"output:Error checking receive folder: " + c.message,
                                            "enable"}));
        ASSERT_TRUE(receiver.ui->outcome());
        EXPECT_EQ(receiver.ui->outcome()->kind, Outcome::Kind::Failed);
        EXPECT_EQ(receiver.ui->outcome()->message, "Error checking receive folder: " + c.message);
      }
    }
  }
  EXPECT_TRUE(net().calls().empty());
  if (can_mount)
    mounts.shell("umount '" + read_only.string() + "'");
}

}  // namespace
}  // namespace skyloom
