// Whole transfers between two engines in one process, over real TCP on loopback on a free port
// of each test's own, with an in-process network manager standing in for NetworkManager.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <sys/mount.h>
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
#include "transfer/control.hpp"
#include "transfer/handshake.hpp"
#include "transfer/run.hpp"
#include "utils/hash_file.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using testing::FakeControl;
using testing::has_message;
using testing::pattern;
using testing::read_file;
using testing::RecordingUI;
using testing::Side;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;
namespace fs = std::filesystem;

const std::string kSeparator = "=========================";
const std::string kPassword = "Secret42";
// The hotspot's interface is loopback, where both engines meet: a connection from 127.0.0.1 is
// on the hotspot's network, as a real peer's would be.
const WiFiInterface kWlan{"lo", ""};
// The joining side finds its gateway on loopback, where the hosting engine listens.
const std::string kGateway = "127.0.0.1";

// The sender's error line (the clean-up may report more after it).
std::string sender_error(const RecordingUI& ui) {
  for (const auto& m : ui.messages()) {
    if (m.starts_with("Error sending file: "))
      return m;
  }
  return "";
}

// Every request meets its peer on this test's port, and looks for the gateway often.
std::uint16_t test_port = 0;

TransferRequest sending(std::string peer, std::vector<fs::path> files) {
  TransferRequest r;
  r.port = test_port;
  r.gateway_poll = 10ms;
  r.mode = Send{std::move(files)};
  r.peer = parse_peer(peer).value();
  r.password = kPassword;
  r.interface = kWlan;
  return r;
}

TransferRequest receiving(std::string peer, const fs::path& folder) {
  TransferRequest r;
  r.port = test_port;
  r.gateway_poll = 10ms;
  r.mode = Receive{folder};
  r.peer = parse_peer(peer).value();
  r.password = kPassword;
  r.interface = kWlan;
  return r;
}

// The same request, kept to version 8 toward the other engine.
TransferRequest version8(TransferRequest r) {
  r.protocol = Protocol::Version8;
  return r;
}

// Compares message lines; an expected line ending in '*' matches any line with that start
// (durations and speeds vary from run to run).
void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!want[i].empty() && want[i].back() == '*') {
      EXPECT_EQ(got[i].rfind(want[i].substr(0, want[i].size() - 1), 0), 0u)
          << "line " << i << ": " << got[i];
    } else {
      EXPECT_EQ(got[i], want[i]) << "line " << i;
    }
  }
}

// How many hotspot profiles were made (started or joined) under `ssid`.
std::size_t profiles_made(const FakeControl& net, const std::string& ssid) {
  std::size_t n = 0;
  for (const auto& call : net.calls())
    n += (call[0] == "start" || call[0] == "join") && call[1] == ssid;
  return n;
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_port = testing::free_port();
    runtime_.emplace(2);
  }
  void TearDown() override { runtime_.reset(); }

  asio::io_context& io() { return runtime_->context(); }
  FakeControl& net() { return *net_; }
  const std::string ssid() { return derive_ssid(derive_key(kPassword).value()); }

  // Starts the hosting side first, so that the joining side finds it listening.
  void run_pair(Side& host, TransferRequest host_request, Side& joiner,
                TransferRequest join_request) {
    host.start(std::move(host_request));
    ASSERT_TRUE(wait_until([&] { return has_message(*host.ui, "Waiting for connection..."); }));
    joiner.start(std::move(join_request));
    ASSERT_TRUE(wait_until([&] { return host.finished() && joiner.finished(); }));
  }

  std::shared_ptr<FakeControl> net_ = std::make_shared<FakeControl>();
  std::optional<Runtime> runtime_;
  TempDir dir_;
};

TEST_F(TransferTest, LinuxToLinuxSenderJoinsReceiverHosts) {
  net().set_gateway(kGateway);
  const std::vector<fs::path> files = {dir_ / "src/docs/a.txt", dir_ / "src/docs/b.bin",
                                       dir_ / "src/docs/sub/c.txt"};
  write_file(files[0], "hello");
  write_file(files[1], pattern(2'500'000));
  write_file(files[2], "");
  fs::create_directories(dir_ / "inbox");

  Side receiver(net_), sender(net_);
  run_pair(receiver, receiving("linux", dir_ / "inbox"), sender, sending("linux", files));

  for (const char* name : {"docs/a.txt", "docs/b.bin", "docs/sub/c.txt"}) {
    EXPECT_EQ(read_file(dir_ / "inbox" / name), read_file(dir_ / "src" / name)) << name;
  }
  expect_lines(
      sender.ui->messages(),
      {"Joining hotspot " + ssid(), kSeparator, "Sending file 1 of 3. Filename: a.txt",
       "File size: 5 bytes", "Sending took *", "Speed: *", kSeparator,
       "Sending file 2 of 3. Filename: b.bin", "File size: 2.50MB", "Sending took *", "Speed: *",
       kSeparator, "Sending file 3 of 3. Filename: c.txt", "File size: 0 bytes", "Sending took *",
       "Speed: *", kSeparator, "Transfer complete"});
  expect_lines(receiver.ui->messages(), {"Starting hotspot " + ssid(),
                                         "Waiting for connection...",
                                         "Connection accepted",
                                         kSeparator,
                                         "Receiving file 1 of 3.",
                                         "Filename: docs/a.txt",
                                         "File size: 5 bytes",
                                         "Received file a.txt. Size: 5 bytes.",
                                         "Receiving took *",
                                         "Speed: *",
                                         kSeparator,
                                         "Receiving file 2 of 3.",
                                         "Filename: docs/b.bin",
                                         "File size: 2.50MB",
                                         "Received file b.bin. Size: 2.50MB.",
                                         "Receiving took *",
                                         "Speed: *",
                                         kSeparator,
                                         "Receiving file 3 of 3.",
                                         "Filename: docs/sub/c.txt",
                                         "File size: 0 bytes",
                                         "Received file c.txt. Size: 0 bytes.",
                                         "Receiving took *",
                                         "Speed: *",
                                         kSeparator,
                                         "Transfer complete"});
  for (Side* side : {&sender, &receiver}) {
    EXPECT_EQ(side->ui->count("enable"), 1);
    EXPECT_EQ(side->ui->events().back(), "enable");
  }
  EXPECT_EQ(net().count({"stop", ssid()}), 2u);
  EXPECT_EQ(net().count({"start", ssid(), kPassword, "lo"}), 1u);
  EXPECT_EQ(net().count({"join", ssid(), kPassword, "lo"}), 1u);
}

// The facts of a transfer of three files, on both sides, in order and with exact sizes: one the
// receiver already holds (skipped), one that crosses whole, and one whose announced size its
// contents do not fill (a kernel file that says 4096 bytes and holds a few), which ends
// incomplete on both sides and keeps the transfer from completing.
TEST_F(TransferTest, FactsOfEachFileInOrderWithExactSizes) {
  const fs::path short_file = "/sys/devices/system/cpu/online";
  if (!fs::exists(short_file) || fs::file_size(short_file) != 4096)
    GTEST_SKIP() << "needs " << short_file << " as the kernel shows it (4096 bytes announced)";
  const std::string cpus = read_file(short_file);
  const std::string n = std::to_string(cpus.size());
  net().set_gateway(kGateway);
  write_file(dir_ / "src/a.txt", "hello");
  write_file(dir_ / "src/b.bin", pattern(2'500'000, 3));
  fs::create_symlink(short_file, dir_ / "src/cpus");
  write_file(dir_ / "inbox/src/a.txt", "hello");

  Side receiver(net_), sender(net_);
  // Version 8's receiver learns no total up front ("total ?"); the stream protocol's does.
  run_pair(receiver, version8(receiving("linux", dir_ / "inbox")), sender,
           sending("linux", {dir_ / "src/a.txt", dir_ / "src/b.bin", dir_ / "src/cpus"}));

  const std::string src = (dir_ / "src").string() + "/";
  EXPECT_EQ(sender.ui->facts(), (std::vector<std::string>{
                                    "started:send 3 total " + std::to_string(5 + 2'500'000 + 4096),
                                    "file:1/3 src/a.txt 5",
                                    "ended:1 skipped src/a.txt " + src + "a.txt 0/5",
                                    "file:2/3 src/b.bin 2500000",
                                    "progress:2 1000000/2500000",
                                    "progress:2 2000000/2500000",
                                    "progress:2 2500000/2500000",
                                    "ended:2 sent src/b.bin " + src + "b.bin 2500000/2500000",
                                    "file:3/3 src/cpus 4096",
                                    "progress:3 " + n + "/4096",
                                    "ended:3 incomplete src/cpus " + src + "cpus " + n + "/4096",
                                }));
  EXPECT_EQ(receiver.ui->facts(), (std::vector<std::string>{
                                      "started:receive 3 total ?",
                                      "file:1/3 src/a.txt 5",
                                      "ended:1 skipped src/a.txt src/a.txt 0/5",
                                      "file:2/3 src/b.bin 2500000",
                                      "progress:2 1000000/2500000",
                                      "progress:2 2000000/2500000",
                                      "progress:2 2500000/2500000",
                                      "ended:2 received src/b.bin src/b.bin 2500000/2500000",
                                      "file:3/3 src/cpus 4096",
                                      "progress:3 " + n + "/4096",
                                      "ended:3 incomplete src/cpus src/cpus.part " + n + "/4096",
                                  }));
  for (Side* side : {&sender, &receiver}) {
    const auto outcome = side->ui->outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Outcome::Kind::Incomplete);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(outcome->totals.files, 3u);
    EXPECT_EQ(outcome->totals.done, 3u);
    EXPECT_EQ(outcome->totals.bytes, 2'500'000 + cpus.size());
    EXPECT_EQ(outcome->totals.skipped, 1u);
    EXPECT_EQ(outcome->totals.incomplete, 1u);
    EXPECT_THAT(
        summary(outcome->totals),
        ::testing::MatchesRegex("3 files, 2\\.5 MB in [0-9.]+ s · 1 skipped · 1 incomplete"));
  }
}

// When the other device ends the connection after some files arrived, each side says how far
// the transfer got; the likely causes (a wrong password among them) are offered only while no
// file has been confirmed.
TEST_F(TransferTest, AnEndByTheOtherDeviceSaysHowFarTheTransferGot) {
  net().set_gateway(kGateway);
  write_file(dir_ / "src/small.txt", "small");
  write_file(dir_ / "src/big.bin", pattern(64'000'000, 3));
  // Version 8 sees only the connection end; the stream protocol carries the cancel itself.
  for (const auto protocol : {Protocol::Version8, Protocol::Best})
    for (const bool receiver_cancels : {false, true}) {
      SCOPED_TRACE(receiver_cancels ? "the receiver cancels" : "the sender cancels");
      SCOPED_TRACE(protocol == Protocol::Version8 ? "version 8" : "stream");
      TempDir inbox;
      Side receiver(net_), sender(net_);
      TransferRequest receiver_request = receiving("linux", inbox.path());
      receiver_request.protocol = protocol;
      receiver.start(receiver_request);
      ASSERT_TRUE(
          wait_until([&] { return has_message(*receiver.ui, "Waiting for connection..."); }));
      sender.start(sending("linux", {dir_ / "src/small.txt", dir_ / "src/big.bin"}));
      ASSERT_TRUE(wait_until([&] { return receiver.ui->facts().size() > 4; }));
      Side& cancelling = receiver_cancels ? receiver : sender;
      Side& other = receiver_cancels ? sender : receiver;
      EXPECT_EQ(cancelling.cancel(), "Transfer cancelled");
      ASSERT_TRUE(wait_until([&] { return other.finished(); }));
      const auto outcome = other.ui->outcome();
      ASSERT_TRUE(outcome);
      ASSERT_TRUE(outcome->error);
      EXPECT_EQ(outcome->error->kind, ErrorKind::Peer);
      EXPECT_EQ(outcome->totals.done, 1u);
      EXPECT_EQ(outcome->totals.files, 2u);
      const std::string cause = protocol == Protocol::Version8
                                    ? "the other device stopped after 1 of 2 files "
                                      "\\(connection (closed|reset)\\)"
                                    // A cancel that lands inside a frame on its way can
                                    // only end the connection, as version 8's does.
                                    : "(the other device cancelled the transfer|the other device "
                                      "stopped after 1 of 2 files \\(connection (closed|reset)\\))";
      EXPECT_THAT(outcome->message,
                  ::testing::MatchesRegex(std::string(receiver_cancels ? "Error sending file: "
                                                                       : "Error receiving file: ") +
                                          cause));
      // The file in the middle of its bytes ended as failed, with what had crossed.
      const auto facts = other.ui->facts();
      EXPECT_TRUE(facts.back().starts_with("ended:2 failed src/big.bin ")) << facts.back();
    }
}

TEST_F(TransferTest, HostSendsToAJoiningReceiver) {
  net().set_gateway(kGateway);
  write_file(dir_ / "photo.jpg", pattern(1'000'001, 7));
  fs::create_directories(dir_ / "inbox");

  // Sending to a phone hosts; receiving from a Windows peer joins.
  Side sender(net_), receiver(net_);
  run_pair(sender, sending("android", {dir_ / "photo.jpg"}), receiver,
           receiving("windows", dir_ / "inbox"));

  EXPECT_EQ(read_file(dir_ / "inbox/photo.jpg"), read_file(dir_ / "photo.jpg"));
  EXPECT_EQ(sender.ui->messages().front(), "Starting hotspot " + ssid());
  EXPECT_EQ(receiver.ui->messages().front(), "Joining hotspot " + ssid());
  EXPECT_EQ(sender.ui->messages().back(), "Transfer complete");
  EXPECT_EQ(receiver.ui->messages().back(), "Transfer complete");
  EXPECT_EQ(receiver.ui->progress(), (std::vector<int>{99, 100, 100}));
}

TEST_F(TransferTest, NoFilesCompletesAtOnce) {
  net().set_gateway(kGateway);
  fs::create_directories(dir_ / "inbox");
  Side receiver(net_), sender(net_);
  run_pair(receiver, receiving("linux", dir_ / "inbox"), sender, sending("linux", {}));
  expect_lines(receiver.ui->messages(), {"Starting hotspot " + ssid(), "Waiting for connection...",
                                         "Connection accepted", kSeparator, "Transfer complete"});
  expect_lines(sender.ui->messages(),
               {"Joining hotspot " + ssid(), kSeparator, "Transfer complete"});
  EXPECT_TRUE(fs::is_empty(dir_ / "inbox"));
}

TEST_F(TransferTest, FailureInTheSecondFileStopsBothEnds) {
  net().set_gateway(kGateway);
  write_file(dir_ / "src/one.txt", "1");
  write_file(dir_ / "src/three.txt", "3");
  std::size_t runs = 0;
  for (const auto protocol : {Protocol::Version8, Protocol::Best}) {
    const bool version8 = protocol == Protocol::Version8;
    SCOPED_TRACE(version8 ? "version 8" : "stream");
    const fs::path inbox = dir_ / (version8 ? "inbox8" : "inbox");
    fs::create_directories(inbox);
    Side receiver(net_), sender(net_);
    TransferRequest receiver_request = receiving("linux", inbox);
    receiver_request.protocol = protocol;
    run_pair(
        receiver, receiver_request, sender,
        sending("linux", {dir_ / "src/one.txt", dir_ / "src/missing.txt", dir_ / "src/three.txt"}));
    ++runs;

    const auto sent = sender.ui->messages();
    EXPECT_EQ(sent.back(), "Error sending file: No such file or directory");
    EXPECT_FALSE(has_message(*sender.ui, "Sending file 3 of 3. Filename: three.txt"));
    if (version8) {
      // The first file's acknowledgement still went out, so the receiver went on to the next
      // file. The sender's clean-up shut the connection down, so the receiver sees the end of
      // the stream, and says how far the transfer got rather than only how the connection ended.
      EXPECT_TRUE(has_message(*receiver.ui, "Receiving file 2 of 3."));
      EXPECT_EQ(receiver.ui->messages().back(),
                "Error receiving file: the other device stopped after 1 of 3 files (connection "
                "closed)");
    } else {
      // The stream protocol's sender says why it stopped, in a record of its own.
      EXPECT_TRUE(receiver.ui->messages().back().starts_with(
          "Error receiving file: the other device stopped after 1 of 3 files"))
          << receiver.ui->messages().back();
    }
    for (Side* side : {&sender, &receiver}) {
      EXPECT_FALSE(has_message(*side->ui, "Transfer complete"));
      EXPECT_FALSE(has_message(*side->ui, "Failed to shut down TCP stream."));
      EXPECT_EQ(side->ui->count("enable"), 1);
    }
    EXPECT_TRUE(fs::exists(inbox / "src/one.txt"));
    EXPECT_FALSE(fs::exists(inbox / "src/three.txt"));
    EXPECT_EQ(net().count({"stop", ssid()}), 2 * runs);
  }
}

TEST_F(TransferTest, SecondFileOutsideThePrefixEndsTheRun) {
  net().set_gateway(kGateway);
  write_file(dir_ / "x/a", "a");
  write_file(dir_ / "y/z/b", "b");
  fs::create_directories(dir_ / "inbox");
  Side receiver(net_), sender(net_);
  run_pair(receiver, receiving("linux", dir_ / "inbox"), sender,
           sending("linux", {dir_ / "x/a", dir_ / "y/z/b"}));
  EXPECT_EQ(read_file(dir_ / "inbox/a"), "a");
  const auto sent = sender.ui->messages();
  EXPECT_EQ(sent[sent.size() - 2], "File size: 1 bytes");
  EXPECT_EQ(sent.back().rfind("Error sending file: ", 0), 0u) << sent.back();
  EXPECT_FALSE(has_message(*sender.ui, "Transfer complete"));
}

TEST_F(TransferTest, FailureBeforeTheConnectionStillCleansUp) {
  net().fail("join", "Error joining hotspot: Error: no radio here.\n");
  Side sender(net_);
  sender.start(sending("linux", {dir_ / "any"}));
  ASSERT_TRUE(wait_until([&] { return sender.finished(); }));
  expect_lines(sender.ui->messages(),
               {"Joining hotspot " + ssid(),
                "Error connecting to peer: Error joining hotspot: Error: no radio here.\n"});
  EXPECT_EQ(sender.ui->events().back(), "enable");
  EXPECT_EQ(net().count({"stop", ssid()}), 1u);
}

// The joining side reads its gateway as an IP literal on the protocol's port (or the one the
// rules name); the host listens on it and takes exactly one connection, the first to confirm
// version and direction.
TEST_F(TransferTest, StartTcpTakesOneConnectionAndRefusesWhatItCannotUse) {
  asio::io_context io;
  // Only whether a connection came back matters here; the connection itself is closed at once.
  auto open = [](PeerResource resource, UI& ui, std::uint16_t port) -> asio::awaitable<Status> {
    const Mode mode = Receive{"/in"};
    const AcceptRules rules{.limits = {}, .port = port, .hotspot_interface = std::nullopt};
    auto connection = co_await start_tcp(resource, mode, ui, rules);
    if (!connection)
      co_return tl::unexpected(connection.error());
    co_return Status{};
  };
  RecordingUI ui;
  for (const std::string gateway : {"not-an-ip", "10.42.0.1\n10.42.0.254", "", "[::1"}) {
    const auto connected = testing::run(io, open(Joined{gateway}, ui, wire::port));
    ASSERT_FALSE(connected) << gateway;
    EXPECT_EQ(connected.error().message, "invalid socket address syntax: " + gateway + ":3290");
  }
  EXPECT_TRUE(ui.messages().empty());

  const asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), test_port);
  asio::ip::tcp::socket client(io);
  auto connect = [&]() -> asio::awaitable<Status> {
    std::error_code ec = asio::error::connection_refused;
    for (int attempt = 0; attempt < 500 && ec; ++attempt) {
      if (attempt > 0)
        co_await sleep_for(10ms);
      client.close();
      std::tie(ec) = co_await client.async_connect(local, as_tuple_awaitable);
    }
    if (ec)
      co_return fail(ec);
    const PeerResource joined = Joined{"127.0.0.1"};
    const Mode mode = Send{};
    if (auto v = co_await confirm_version(joined, client); !v)
      co_return v;
    co_return co_await confirm_mode(mode, joined, client);
  };
  auto [accepted, connected] = testing::run_both(io, open(Hosted{}, ui, test_port), connect());
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_TRUE(connected) << connected.error().message;
  expect_lines(ui.messages(), {"Waiting for connection...", "Connection accepted"});
  asio::ip::tcp::socket late(io);
  std::error_code late_ec;
  late.connect(local, late_ec);
  EXPECT_EQ(late_ec, asio::error::connection_refused);

  // A port already taken fails at once, before anything is reported, naming the port.
  asio::ip::tcp::acceptor taken(io,
                                asio::ip::tcp::endpoint(asio::ip::address_v4::any(), test_port));
  RecordingUI host_ui;
  const auto refused = testing::run(io, open(Hosted{}, host_ui, test_port));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "port " + std::to_string(test_port) + " is already in use by another program (" +
                std::error_code(EADDRINUSE, std::system_category()).message() + ")");
  EXPECT_EQ(refused.error().code, std::errc::address_in_use);
  EXPECT_TRUE(host_ui.messages().empty());
}

// Both roles set no-delay right after the connection exists: small writes that wait for an
// answer must not wait for the peer's delayed acknowledgement first. Read back from the kernel
// on the accepted and on the connected socket, each made by start_tcp.
TEST_F(TransferTest, StartTcpSetsNoDelayOnBothEnds) {
  asio::io_context io;
  RecordingUI host_ui, join_ui;
  auto no_delay = [](asio::ip::tcp::socket& socket) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0)
      return -1;
    return value;
  };
  // Named resources: the compiler mishandles temporaries that live across a co_await.
  const PeerResource hosting = Hosted{};
  const PeerResource joining = Joined{"127.0.0.1"};
  const Mode receiving = Receive{"/in"};
  const Mode sending = Send{};
  const AcceptRules rules{.limits = {}, .port = test_port, .hotspot_interface = std::nullopt};
  auto host = [&]() -> asio::awaitable<int> {
    auto connection = co_await start_tcp(hosting, receiving, host_ui, rules);
    co_return connection ? no_delay(*connection) : -1;
  };
  // The joining side connects once per call; it tries again until the host listens, then
  // completes the exchange the host waits for before it hands over its connection.
  auto join = [&]() -> asio::awaitable<int> {
    for (int attempt = 0; attempt < 500; ++attempt) {
      auto connection = co_await start_tcp(joining, sending, join_ui, rules);
      if (!connection) {
        co_await sleep_for(10ms);
        continue;
      }
      const int value = no_delay(*connection);
      if (!co_await confirm_version(joining, *connection))
        co_return -1;
      if (!co_await confirm_mode(sending, joining, *connection))
        co_return -1;
      co_return value;
    }
    co_return -1;
  };
  const auto [hosted, joined] = testing::run_both(io, host(), join());
  EXPECT_EQ(hosted, 1) << "the accepted connection";
  EXPECT_EQ(joined, 1) << "the connecting side";
}

TEST_F(TransferTest, SsidIsDerivedOrTakenAsGiven) {
  // A password whose key begins with the bytes 00 0F.
  std::string password;
  for (int i = 0;; ++i) {
    password = "pw" + std::to_string(i);
    const auto key = derive_key(password).value();
    if (key[0] == 0x00 && key[1] == 0x0f)
      break;
  }
  struct Case {
    std::optional<std::string> given;
    std::string expected;
  };
  for (const auto& c :
       {Case{std::nullopt, "skyloom_000f"}, Case{"AndroidShare_1234", "AndroidShare_1234"}}) {
    Side sender(net_);  // waits for a gateway that never comes
    TransferRequest request = sending("linux", {dir_ / "f"});
    request.password = password;
    request.ssid = c.given;
    sender.start(request);
    ASSERT_TRUE(
        wait_until([&] { return has_message(*sender.ui, "Joining hotspot " + c.expected); }));
    ASSERT_TRUE(wait_until([&] { return profiles_made(net(), c.expected) == 1; }));
    EXPECT_EQ(net().count({"join", c.expected, password, "lo"}), 1u);
    EXPECT_EQ(sender.cancel(), "Transfer cancelled");
  }
}

TEST_F(TransferTest, CancelWhileLookingForTheGateway) {
  Side sender(net_);
  sender.start(sending("linux", {dir_ / "f"}));
  ASSERT_TRUE(wait_until([&] { return profiles_made(net(), ssid()) == 1; }));
  int emitted = 0;
  EXPECT_EQ(sender.cancel(&emitted), "Transfer cancelled");
  EXPECT_EQ(emitted, 1);
  EXPECT_EQ(net().count({"stop", ssid()}), 1u);
  // The aborted task ran none of its own clean-up.
  EXPECT_EQ(sender.ui->count("enable"), 0);
  EXPECT_FALSE(sender.engine.running());
  // A second cancel finds nothing, and the profile is gone, so deleting it again fails.
  const std::string again = sender.cancel(&emitted);
  EXPECT_EQ(
      again.rfind("No transfer to cancelError stopping hotspot: Error: unknown connection", 0), 0u)
      << again;
  EXPECT_EQ(again.substr(again.size() - 2), " \n");
  EXPECT_EQ(emitted, 2);
}

TEST_F(TransferTest, CancelBeforeAnyTransfer) {
  Side side(net_);
  int emitted = 0;
  EXPECT_EQ(side.cancel(&emitted), "No transfer to cancel");
  EXPECT_EQ(emitted, 1);
  EXPECT_TRUE(net().calls().empty());
}

// Whichever end cancels mid-file, the other end's next read or write fails; what arrived stays
// under the ".part" name, nothing under the final name, and the receiver says where it is.
TEST_F(TransferTest, CancelDuringAFileClosesTheConnection) {
  net().set_gateway(kGateway);
  write_file(dir_ / "big.bin", pattern(64'000'000, 3));
  // Version 8's sender finds only that the receiver stopped; the stream protocol names the cancel.
  for (const auto protocol : {Protocol::Version8, Protocol::Best})
    for (const bool receiver_cancels : {false, true}) {
      SCOPED_TRACE(protocol == Protocol::Version8 ? "version 8" : "stream");
      TempDir inbox;
      write_file(inbox / "other.txt", "untouched");
      Side receiver(net_), sender(net_);
      TransferRequest receiver_request = receiving("linux", inbox.path());
      receiver_request.protocol = protocol;
      receiver.start(receiver_request);
      ASSERT_TRUE(
          wait_until([&] { return has_message(*receiver.ui, "Waiting for connection..."); }));
      sender.start(sending("linux", {dir_ / "big.bin"}));
      ASSERT_TRUE(wait_until([&] { return !receiver.ui->progress().empty(); }));

      Side& cancelling = receiver_cancels ? receiver : sender;
      Side& other = receiver_cancels ? sender : receiver;
      EXPECT_EQ(cancelling.cancel(), "Transfer cancelled");
      ASSERT_TRUE(wait_until([&] { return other.finished(); }));
      const auto got = receiver.ui->messages();
      EXPECT_EQ(got.back(), "The incomplete data is kept as big.bin.part") << receiver_cancels;
      if (!receiver_cancels) {
        EXPECT_EQ(got[got.size() - 2].rfind("Error receiving file: ", 0), 0u) << got.back();
      } else {
        const std::string stopped =
            protocol == Protocol::Version8
                ? "Error sending file: The receiver stopped ("
                : "Error sending file: the other device cancelled the transfer";
        EXPECT_EQ(sender_error(*sender.ui).rfind(stopped, 0), 0u)
            << ::testing::PrintToString(sender.ui->messages());
      }
      EXPECT_FALSE(has_message(*sender.ui, "Transfer complete"));
      EXPECT_FALSE(has_message(*receiver.ui, "Transfer complete"));
      EXPECT_LT(fs::file_size(inbox / "big.bin.part"), 64'000'000u);
      EXPECT_FALSE(fs::exists(inbox / "big.bin"));
      EXPECT_EQ(read_file(inbox / "other.txt"), "untouched");
    }
}

// A receiver whose disk fills up keeps what fitted under ".part" and says so; the sender learns
// that the receiver stopped, and why that most likely was.
TEST_F(TransferTest, FullDiskOnTheReceiver) {
  SKYLOOM_REQUIRE_PRIVATE_MOUNTS();
  net().set_gateway(kGateway);
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);
  write_file(disk / "other.txt", "untouched");
  write_file(dir_ / "src/big.bin", pattern(4'000'000, 5));
  write_file(dir_ / "src/next.txt", "next");

  Side receiver(net_), sender(net_);
  // Version 8's sender can only guess why the receiver stopped; the stream protocol's learns it.
  run_pair(receiver, version8(receiving("linux", disk)), sender,
           sending("linux", {dir_ / "src/big.bin", dir_ / "src/next.txt"}));
  const auto got = receiver.ui->messages();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], "Error receiving file: No space left on device");
  EXPECT_EQ(got.back(), "The incomplete data is kept as src/big.bin.part");
  EXPECT_THAT(sender_error(*sender.ui),
              ::testing::MatchesRegex("Error sending file: The receiver stopped \\((Broken pipe|"
                                      "Connection reset by peer|End of file)\\)\\. Likely "
                                      "causes: a wrong password, a full disk on the receiving "
                                      "device, or a cancel there\\."));
  EXPECT_GT(fs::file_size(disk / "src/big.bin.part"), 0u);
  EXPECT_FALSE(fs::exists(disk / "src/big.bin"));
  EXPECT_FALSE(fs::exists(disk / "src/next.txt"));
  EXPECT_EQ(read_file(disk / "other.txt"), "untouched");
  ::umount2(disk.c_str(), MNT_DETACH);
}

TEST_F(TransferTest, CancelAfterAFinishedTransfer) {
  net().set_gateway(kGateway);
  write_file(dir_ / "a.txt", "a");
  fs::create_directories(dir_ / "inbox");
  Side receiver(net_), sender(net_);
  run_pair(receiver, receiving("linux", dir_ / "inbox"), sender,
           sending("linux", {dir_ / "a.txt"}));
  std::string notes;
  const std::string reply = sender.cancel(nullptr, &notes);
  EXPECT_EQ(notes.find("Waiting for transfer to cancel..."), std::string::npos);
  EXPECT_EQ(reply.rfind("Transfer cancelledError stopping hotspot: Error: unknown connection '" +
                            ssid() + "'.",
                        0),
            0u)
      << reply;
  EXPECT_EQ(sender.cancel().rfind("No transfer to cancel", 0), 0u);
}

// The program closing: only a transfer still running is stopped and its profile deleted.
TEST_F(TransferTest, ClosingCancelsOnlyARunningTransfer) {
  Side side(net_);
  side.engine.cancel_if_running({});
  EXPECT_TRUE(net().calls().empty()) << "nothing ran yet";

  side.start(sending("linux", {dir_ / "f"}));
  ASSERT_TRUE(wait_until([&] { return profiles_made(net(), ssid()) == 1; }));
  side.engine.cancel_if_running({});
  EXPECT_EQ(net().count({"stop", ssid()}), 1u);
  EXPECT_FALSE(side.engine.running());
  EXPECT_EQ(side.ui->count("enable"), 0);

  // A transfer that ended by itself has deleted its profile already.
  side.start(sending("linux", {dir_ / "missing"}));
  net().set_gateway(kGateway);
  ASSERT_TRUE(wait_until([&] { return side.finished(); }));
  const std::size_t calls = net().calls().size();
  side.engine.cancel_if_running({});
  EXPECT_EQ(net().calls().size(), calls);
}

TEST_F(TransferTest, NewTaskDetachesTheOldOne) {
  Side side(net_);
  side.start(sending("linux", {dir_ / "f"}));
  ASSERT_TRUE(wait_until([&] { return profiles_made(net(), ssid()) == 1; }));
  side.start(sending("linux", {dir_ / "f"}));
  ASSERT_TRUE(wait_until([&] { return profiles_made(net(), ssid()) == 2; }));

  EXPECT_EQ(side.cancel(), "Transfer cancelled");
  EXPECT_FALSE(has_message(*side.ui, "Error starting TCP connection: Connection refused"));
  // Once a gateway appears, the detached task goes on by itself (no one listens: it fails).
  net().set_gateway(kGateway);
  ASSERT_TRUE(wait_until(
      [&] { return has_message(*side.ui, "Error starting TCP connection: Connection refused"); }));
  ASSERT_TRUE(wait_until([&] { return side.ui->count("enable") == 1; }));
}

}  // namespace
}  // namespace skyloom
