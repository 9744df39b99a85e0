// Whole transfers between two engines in one process, over real TCP on port 3290 inside the
// test's own network namespace, with the fake nmcli and route standing in for NetworkManager.
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "runtime/runtime.hpp"
#include "support/fake_network.hpp"
#include "support/loopback.hpp"
#include "support/netns.hpp"
#include "support/recording_ui.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "transfer/control.hpp"
#include "transfer/run.hpp"
#include "utils/hash_file.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using testing::FakeFailure;
using testing::FakeNetwork;
using testing::pattern;
using testing::read_file;
using testing::RecordingUI;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;
namespace fs = std::filesystem;

// Separator line that both sides print before each file and before the final "Transfer complete".
// The expectations below compare against it exactly.
const std::string kSeparator = "=========================";
// Both sides of every pair use this password, so they derive the same network name. ssid()
// computes the name the test expects from it.
const std::string kPassword = "Secret42";
// Every request gets this interface. The fake route table also names wlan0 as the interface that
// owns the gateway route.
const WiFiInterface kWlan{"wlan0", ""};
// The joining side finds its gateway on loopback, where the hosting engine listens.
const char* kGatewayRoute =
    "Kernel IP routing table\n"
    "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
    "0.0.0.0         127.0.0.1       0.0.0.0         UG    600    0        0 wlan0\n";

// Looks for an exact match among the recorded messages. wait_until calls it over and over while
// the engines run on the runtime's threads, so it may see a list that is still growing.
bool has_message(const RecordingUI& ui, const std::string& text) {
  for (const auto& m : ui.messages()) {
    if (m == text)
      return true;
  }
  return false;
}

// One machine: its application state and what its page would have seen.
struct Side {
  // The application state the engine writes into. The tests read its task, ssid and hotspot slots
  // directly to check what a run left behind.
  Transfer transfer;
  // The spawned transfer and the test hold the same recorder. The test reads messages, events and
  // progress from it both during and after a run.
  std::shared_ptr<RecordingUI> ui = std::make_shared<RecordingUI>();

  // Hands the request to spawn_transfer and returns without waiting for the transfer. Callers
  // therefore poll finished() or the recorded messages.
  void start(asio::io_context& io, TransferRequest request) {
    spawn_transfer(io, transfer, std::move(request), ui);
  }
  // True only when a task handle is present and reports finished. The task mutex is held so the
  // running transfer cannot replace the handle while it is read.
  [[nodiscard]] bool finished() {
    std::lock_guard lock(transfer.task.mutex);
    return transfer.task.value && transfer.task.value->finished();
  }
  // Returns the reply text of cancel_transfer. When emitted is given, each time the callback runs
  // it adds one to the counter. The tests use this to check one emission per call, even when
  // nothing is running.
  [[nodiscard]] std::string cancel(int* emitted = nullptr) {
    return cancel_transfer(transfer, [emitted] {
      if (emitted)
        ++*emitted;
    });
  }
};

// file_list is engaged even when files is empty. NoFilesCompletesAtOnce relies on this, and the
// precondition test resets it to reach the "no files" error.
TransferRequest sending(std::string peer, std::vector<fs::path> files) {
  TransferRequest r;
  r.mode = "send";
  r.peer = std::move(peer);
  r.password = kPassword;
  r.interface = kWlan;
  r.file_list.emplace();
  for (const auto& f : files)
    r.file_list->push_back(f.string());
  return r;
}

// Fills receive_dir from folder. The precondition test clears it to reach the "no folder" error.
TransferRequest receiving(std::string peer, const fs::path& folder) {
  TransferRequest r;
  r.mode = "receive";
  r.peer = std::move(peer);
  r.password = kPassword;
  r.interface = kWlan;
  r.receive_dir = folder.string();
  return r;
}

// Compares message lines; an expected line ending in '*' matches any line with that start
// (durations and speeds vary from run to run).
void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // If the counts differ, the whole list is printed, because comparing line by line would no
  // longer line up.
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Wildcard lines are checked with rfind(prefix, 0), which returns 0 only when got[i] starts
    // with the prefix. For example, "Speed: *" accepts any line that begins with "Speed: ". Empty
    // expected lines skip this check, so back() is never called on an empty string.
    if (!want[i].empty() && want[i].back() == '*') {
      EXPECT_EQ(got[i].rfind(want[i].substr(0, want[i].size() - 1), 0), 0u)
          << "line " << i << ": " << got[i];
    } else {
      EXPECT_EQ(got[i], want[i]) << "line " << i;
    }
  }
}

// Counts the recorded fake-network calls whose whole argument list equals args, element by element
// and in order.
std::size_t count_calls(const FakeNetwork& net, const std::vector<std::string>& args) {
  std::size_t n = 0;
  for (const auto& call : net.calls())
    n += call == args;
  return n;
}

class TransferTest : public ::testing::Test {
 protected:
  // The fake network is created before the runtime, so it is in place before any transfer can call
  // it.
  void SetUp() override {
    SKYLOOM_REQUIRE_PRIVATE_NETWORK();
    net_.emplace();
    runtime_.emplace(2);
  }
  // Ends the runtime explicitly. Without this, dir_ would be destroyed first, since it is declared
  // last, while transfers might still be using its files.
  void TearDown() override { runtime_.reset(); }

  asio::io_context& io() { return runtime_->context(); }
  const FakeNetwork& net() { return *net_; }
  // The hotspot name a request gets when it gives no ssid. Every "Starting hotspot"/"Joining
  // hotspot" expectation is built from it.
  const std::string ssid() { return derive_ssid(derive_key(kPassword)); }

  // Starts the hosting side first, so that the joining side finds it listening.
  void run_pair(Side& host, TransferRequest host_request, Side& joiner,
                TransferRequest join_request) {
    // The host's "Waiting for connection..." line is the signal that it is listening. The joiner
    // is started only after that line appears.
    host.start(io(), std::move(host_request));
    ASSERT_TRUE(wait_until([&] { return has_message(*host.ui, "Waiting for connection..."); }));
    joiner.start(io(), std::move(join_request));
    // finished() is also true after a failed run, so the tests then decide the outcome from the
    // messages.
    ASSERT_TRUE(wait_until([&] { return host.finished() && joiner.finished(); }));
  }

  // These are optional so that SetUp can build them after the private-network check, and TearDown
  // can end the runtime on its own.
  std::optional<FakeNetwork> net_;
  std::optional<Runtime> runtime_;
  TempDir dir_;
};

TEST_F(TransferTest, LinuxToLinuxSenderJoinsReceiverHosts) {
  net().set_routes(kGatewayRoute);
  // The three files are 5, 2,500,000 and 0 bytes, and one of them sits in a subdirectory.
  const std::vector<fs::path> files = {dir_ / "src/docs/a.txt", dir_ / "src/docs/b.bin",
                                       dir_ / "src/docs/sub/c.txt"};
  write_file(files[0], "hello");
  // 2,500,000 bytes is shown as "2.50MB" below, which means the size is divided by 10^6 and not by
  // 2^20 (2^20 would give 2.38).
  write_file(files[1], pattern(2'500'000));
  write_file(files[2], "");
  fs::create_directories(dir_ / "inbox");

  Side receiver, sender;
  // The receiver hosts and the sender joins. That is why the receiver's log begins with "Starting
  // hotspot" and the sender's with "Joining hotspot".
  run_pair(receiver, receiving("linux", dir_ / "inbox"), sender, sending("linux", files));

  // Each file must arrive byte-identical under inbox, at the path it had below src, including
  // docs/sub.
  for (const char* name : {"docs/a.txt", "docs/b.bin", "docs/sub/c.txt"}) {
    EXPECT_EQ(read_file(dir_ / "inbox" / name), read_file(dir_ / "src" / name)) << name;
  }
  // For each file, the sender logs only the base name, then the size, duration and speed. The
  // empty file still gets every line.
  expect_lines(
      sender.ui->messages(),
      {"Joining hotspot " + ssid(), kSeparator, "Sending file 1 of 3. Filename: a.txt",
       "File size: 5 bytes", "Sending took *", "Speed: *", kSeparator,
       "Sending file 2 of 3. Filename: b.bin", "File size: 2.50MB", "Sending took *", "Speed: *",
       kSeparator, "Sending file 3 of 3. Filename: c.txt", "File size: 0 bytes", "Sending took *",
       "Speed: *", kSeparator, "Transfer complete"});
  // The receiver's "Filename" line shows the relative path, while its "Received file" line shows
  // only the base name.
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
  // Each side enables its page exactly once, and that is its last event.
  for (Side* side : {&sender, &receiver}) {
    EXPECT_EQ(side->ui->count("enable"), 1);
    EXPECT_EQ(side->ui->events().back(), "enable");
    // After a normal end the state keeps the SSID and the finished task, and forgets the peer.
    EXPECT_EQ(side->transfer.ssid->value, ssid());
    // After a normal end the hotspot slot is empty.
    EXPECT_FALSE(side->transfer.hotspot->value);
  }
  // Hosting and joining both bring up the same profile with "con up". Each side deletes it once
  // when it ends.
  EXPECT_EQ(count_calls(net(), {"connection", "delete", ssid()}), 2u);
  EXPECT_EQ(count_calls(net(), {"con", "up", ssid()}), 2u);
}

TEST_F(TransferTest, HostSendsToAJoiningReceiver) {
  net().set_routes(kGatewayRoute);
  write_file(dir_ / "photo.jpg", pattern(1'000'001, 7));
  fs::create_directories(dir_ / "inbox");

  // Sending to a phone hosts; receiving from a Windows peer joins.
  Side sender, receiver;
  // The peer kinds decide the roles here, the reverse of the previous test.
  run_pair(sender, sending("android", {dir_ / "photo.jpg"}), receiver,
           receiving("windows", dir_ / "inbox"));

  // The single file lands directly in inbox, with no subdirectory.
  EXPECT_EQ(read_file(dir_ / "inbox/photo.jpg"), read_file(dir_ / "photo.jpg"));
  EXPECT_EQ(sender.ui->messages().front(), "Starting hotspot " + ssid());
  EXPECT_EQ(receiver.ui->messages().front(), "Joining hotspot " + ssid());
  EXPECT_EQ(sender.ui->messages().back(), "Transfer complete");
  EXPECT_EQ(receiver.ui->messages().back(), "Transfer complete");
  // For this file the receiver records exactly three progress percentages, and 100 appears twice.
  EXPECT_EQ(receiver.ui->progress(), (std::vector<int>{99, 100, 100}));
}

TEST_F(TransferTest, NoFilesCompletesAtOnce) {
  net().set_routes(kGatewayRoute);
  fs::create_directories(dir_ / "inbox");
  Side receiver, sender;
  // An empty file list still goes through the connection and ends normally.
  run_pair(receiver, receiving("linux", dir_ / "inbox"), sender, sending("linux", {}));
  expect_lines(receiver.ui->messages(), {"Starting hotspot " + ssid(), "Waiting for connection...",
                                         "Connection accepted", kSeparator, "Transfer complete"});
  expect_lines(sender.ui->messages(),
               {"Joining hotspot " + ssid(), kSeparator, "Transfer complete"});
  // Nothing is written when no files are sent.
  EXPECT_TRUE(fs::is_empty(dir_ / "inbox"));
}

TEST_F(TransferTest, FailureInTheSecondFileStopsBothEnds) {
  net().set_routes(kGatewayRoute);
  write_file(dir_ / "src/one.txt", "1");
  write_file(dir_ / "src/three.txt", "3");
  fs::create_directories(dir_ / "inbox");
  Side receiver, sender;
  run_pair(
      receiver, receiving("linux", dir_ / "inbox"), sender,
      sending("linux", {dir_ / "src/one.txt", dir_ / "src/missing.txt", dir_ / "src/three.txt"}));

  const auto sent = sender.ui->messages();
  // The missing second file ends the sender with the system's text for a missing file.
  EXPECT_EQ(sent.back(), "Error sending file: No such file or directory");
  // The run stops at the failing file, so the third file is never announced.
  EXPECT_FALSE(has_message(*sender.ui, "Sending file 3 of 3. Filename: three.txt"));
  // The sender's clean-up shut the connection down, so the receiver sees the end of the stream.
  EXPECT_EQ(receiver.ui->messages().back(), "Error receiving file: End of file");
  for (Side* side : {&sender, &receiver}) {
    EXPECT_FALSE(has_message(*side->ui, "Transfer complete"));
    EXPECT_FALSE(has_message(*side->ui, "Failed to shut down TCP stream."));
    // Even on failure, each side enables its page once and never prints the shutdown error.
    EXPECT_EQ(side->ui->count("enable"), 1);
  }
  // The first file was fully written before the failure, and nothing after it was.
  EXPECT_TRUE(fs::exists(dir_ / "inbox/src/one.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "inbox/src/three.txt"));
  // Each side still deletes the profile once after the failure.
  EXPECT_EQ(count_calls(net(), {"connection", "delete", ssid()}), 2u);
}

TEST_F(TransferTest, SecondFileOutsideThePrefixEndsTheRun) {
  net().set_routes(kGatewayRoute);
  write_file(dir_ / "x/a", "a");
  write_file(dir_ / "y/z/b", "b");
  fs::create_directories(dir_ / "inbox");
  Side receiver, sender;
  run_pair(receiver, receiving("linux", dir_ / "inbox"), sender,
           sending("linux", {dir_ / "x/a", dir_ / "y/z/b"}));
  EXPECT_EQ(read_file(dir_ / "inbox/a"), "a");
  const auto sent = sender.ui->messages();
  // The error line comes right after the first file's size line.
  EXPECT_EQ(sent[sent.size() - 2], "File size: 1 bytes");
  EXPECT_EQ(sent.back().rfind("Error sending file: ", 0), 0u) << sent.back();
  EXPECT_FALSE(has_message(*sender.ui, "Transfer complete"));
}

TEST_F(TransferTest, FailureBeforeTheConnectionStillCleansUp) {
  // Makes every "con up" call fail with this text, so joining fails before any route lookup.
  net().fail_matching("con up *", FakeFailure{"Error: no radio here.\n", 4});
  Side sender;
  // No routes are set and no file is written: the run fails before either would matter.
  sender.start(io(), sending("linux", {dir_ / "any"}));
  ASSERT_TRUE(wait_until([&] { return sender.finished(); }));
  expect_lines(sender.ui->messages(),
               {"Joining hotspot " + ssid(),
                "Error connecting to peer: Error joining hotspot: Error: no radio here.\n"});
  EXPECT_EQ(sender.ui->events().back(), "enable");
  // The profile is deleted once even though joining never succeeded.
  EXPECT_EQ(count_calls(net(), {"connection", "delete", ssid()}), 1u);
}

// The joining side reads its gateway as an IP literal on the protocol's port; the host listens
// on port 3290 and accepts exactly one connection.
TEST_F(TransferTest, StartTcpTakesOneConnectionAndRefusesWhatItCannotUse) {
  // A separate io_context, driven by testing::run, is used here and not the fixture's runtime.
  asio::io_context io;
  // Only whether a connection came back matters here; the connection itself is closed at once.
  auto open = [](PeerResource resource, UI& ui) -> asio::awaitable<Status> {
    auto connection = co_await start_tcp(resource, ui);
    if (!connection)
      co_return tl::unexpected(connection.error());
    co_return Status{};
  };
  RecordingUI ui;
  // Each gateway is joined to the port as gateway + ":3290" before parsing, so "" becomes ":3290".
  // The two-line value is not trimmed, and "[::1" lacks its closing bracket.
  for (const std::string gateway : {"not-an-ip", "10.42.0.1\n10.42.0.254", "", "[::1"}) {
    const auto connected = testing::run(io, open(Joined{gateway}, ui));
    ASSERT_FALSE(connected) << gateway;
    EXPECT_EQ(connected.error().message, "invalid socket address syntax: " + gateway + ":3290");
  }
  // A failure to parse the address reports nothing to the page.
  EXPECT_TRUE(ui.messages().empty());

  const asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), wire::port);
  asio::ip::tcp::socket client(io);
  // Retries up to 500 times, 10 ms apart (about 5 s), because the host may not be listening yet.
  // The socket is closed before each attempt so that a failed socket is not reused.
  auto connect = [&]() -> asio::awaitable<std::error_code> {
    std::error_code ec = asio::error::connection_refused;
    for (int attempt = 0; attempt < 500 && ec; ++attempt) {
      if (attempt > 0)
        co_await sleep_for(10ms);
      client.close();
      std::tie(ec) = co_await client.async_connect(local, as_tuple_awaitable);
    }
    co_return ec;
  };
  // run_both drives both coroutines on io until both finish.
  auto [accepted, connected] = testing::run_both(io, open(Hosted{}, ui), connect());
  ASSERT_TRUE(accepted) << accepted.error().message;
  // connected is an error_code, so false here means the connect succeeded.
  EXPECT_FALSE(connected) << connected.message();
  expect_lines(ui.messages(), {"Waiting for connection...", "Connection accepted"});
  asio::ip::tcp::socket late(io);
  std::error_code late_ec;
  late.connect(local, late_ec);
  // After one accepted connection nothing listens on the port any more, so a later connect is
  // refused.
  EXPECT_EQ(late_ec, asio::error::connection_refused);

  // A port already taken fails at once, before anything is reported.
  asio::ip::tcp::acceptor taken(io,
                                asio::ip::tcp::endpoint(asio::ip::address_v4::any(), wire::port));
  RecordingUI host_ui;
  const auto refused = testing::run(io, open(Hosted{}, host_ui));
  ASSERT_FALSE(refused);
  // The error text is compared with the system message for EADDRINUSE.
  EXPECT_EQ(refused.error().message, std::error_code(EADDRINUSE, std::system_category()).message());
  // The bind fails before "Waiting for connection..." would be printed.
  EXPECT_TRUE(host_ui.messages().empty());
}

// Both roles set no-delay right after the connection exists: small writes that wait for an
// answer must not wait for the peer's delayed acknowledgement first. Read back from the kernel
// on the accepted and on the connected socket, each made by start_tcp.
TEST_F(TransferTest, StartTcpSetsNoDelayOnBothEnds) {
  asio::io_context io;
  RecordingUI host_ui, join_ui;
  auto no_delay = [](asio::ip::tcp::socket& socket) {
    // -1 marks a failed getsockopt, so it cannot be confused with 0 (option off). A set
    // TCP_NODELAY reads back as 1.
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0)
      return -1;
    return value;
  };
  // Named resources: the compiler mishandles temporaries that live across a co_await.
  const PeerResource hosting = Hosted{};
  const PeerResource joining = Joined{"127.0.0.1"};
  auto host = [&]() -> asio::awaitable<int> {
    auto connection = co_await start_tcp(hosting, host_ui);
    co_return connection ? no_delay(*connection) : -1;
  };
  // The joining side connects once per call; it tries again until the host listens.
  auto join = [&]() -> asio::awaitable<int> {
    // Same retry budget as above: 500 attempts, 10 ms apart.
    for (int attempt = 0; attempt < 500; ++attempt) {
      auto connection = co_await start_tcp(joining, join_ui);
      if (connection)
        co_return no_delay(*connection);
      co_await sleep_for(10ms);
    }
    co_return -1;
  };
  // Both ends must read back 1.
  const auto [hosted, joined] = testing::run_both(io, host(), join());
  EXPECT_EQ(hosted, 1) << "the accepted connection";
  EXPECT_EQ(joined, 1) << "the connecting side";
}

TEST_F(TransferTest, SsidIsDerivedOrTakenAsGiven) {
  // A password whose key begins with the bytes 00 0F.
  std::string password;
  // Tries pw0, pw1 and so on until the key starts with 00 0F. The expected name "skyloom_000f"
  // shows those two bytes in lowercase hex, with the leading zeros kept.
  for (int i = 0;; ++i) {
    password = "pw" + std::to_string(i);
    const auto key = derive_key(password);
    if (key[0] == 0x00 && key[1] == 0x0f)
      break;
  }
  struct Case {
    std::optional<std::string> given;
    std::string expected;
  };
  for (const auto& c :
       {Case{std::nullopt, "skyloom_000f"}, Case{"AndroidShare_1234", "AndroidShare_1234"}}) {
    Side sender;  // waits for a gateway that never comes (no routes)
    TransferRequest request = sending("linux", {dir_ / "f"});
    request.password = password;
    // A given SSID must be used exactly as given, with no derivation.
    request.ssid = c.given;
    sender.start(io(), request);
    ASSERT_TRUE(
        wait_until([&] { return has_message(*sender.ui, "Joining hotspot " + c.expected); }));
    // Commands are issued asynchronously, so the test waits until "con up" has been called with
    // the expected name.
    ASSERT_TRUE(wait_until([&] { return count_calls(net(), {"con", "up", c.expected}) == 1; }));
    {
      // Locked because the task is still running and may write the slot.
      std::lock_guard lock(sender.transfer.ssid->mutex);
      EXPECT_EQ(sender.transfer.ssid->value, c.expected);
    }
    // The password reaches the profile through a single "con modify ... wifi-sec.psk" call.
    EXPECT_EQ(count_calls(net(), {"con", "modify", c.expected, "wifi-sec.psk", password}), 1u);
    // Cancelling ends this case's task before the next case starts a new one.
    EXPECT_EQ(sender.cancel(), "Transfer cancelled");
  }
}

TEST_F(TransferTest, CancelWhileLookingForTheGateway) {
  Side sender;
  sender.start(io(), sending("linux", {dir_ / "f"}));
  // No routes are set, so once "con up" has run, the task is waiting for a gateway that never
  // appears.
  ASSERT_TRUE(wait_until([&] { return count_calls(net(), {"con", "up", ssid()}) == 1; }));
  int emitted = 0;
  EXPECT_EQ(sender.cancel(&emitted), "Transfer cancelled");
  EXPECT_EQ(emitted, 1);
  // Cancel deletes the profile itself, since the aborted task cannot.
  EXPECT_EQ(count_calls(net(), {"connection", "delete", ssid()}), 1u);
  // The aborted task ran none of its own clean-up.
  EXPECT_EQ(sender.ui->count("enable"), 0);
  // Cancel clears the task slot.
  EXPECT_FALSE(sender.transfer.task.value);
  // A second cancel finds nothing, and the profile is gone, so deleting it again fails.
  const std::string again = sender.cancel(&emitted);
  // A second cancel still tries to stop the hotspot. Its reply runs the two texts together with no
  // separator, and it emits once more.
  EXPECT_EQ(
      again.rfind("No transfer to cancelError stopping hotspot: Error: unknown connection", 0), 0u)
      << again;
  // The reply ends in a space and a newline.
  EXPECT_EQ(again.substr(again.size() - 2), " \n");
  EXPECT_EQ(emitted, 2);
}

TEST_F(TransferTest, CancelBeforeAnyTransfer) {
  Side side;
  int emitted = 0;
  EXPECT_EQ(side.cancel(&emitted), "No transfer to cancel");
  EXPECT_EQ(emitted, 1);
  EXPECT_TRUE(net().calls().empty());
}

TEST_F(TransferTest, CancelDuringAFileClosesTheConnection) {
  net().set_routes(kGatewayRoute);
  // 64,000,000 bytes keeps the transfer running long enough for the cancel to land in the middle
  // of the file. The test waits for the receiver's first progress report before cancelling.
  write_file(dir_ / "big.bin", pattern(64'000'000, 3));
  fs::create_directories(dir_ / "inbox");
  Side receiver, sender;
  receiver.start(io(), receiving("linux", dir_ / "inbox"));
  ASSERT_TRUE(wait_until([&] { return has_message(*receiver.ui, "Waiting for connection..."); }));
  sender.start(io(), sending("linux", {dir_ / "big.bin"}));
  ASSERT_TRUE(wait_until([&] { return !receiver.ui->progress().empty(); }));

  EXPECT_EQ(sender.cancel(), "Transfer cancelled");
  // The receiver is not cancelled. It ends by itself with a read error once the sender's
  // connection closes.
  ASSERT_TRUE(wait_until([&] { return receiver.finished(); }));
  const auto got = receiver.ui->messages();
  EXPECT_EQ(got.back().rfind("Error receiving file: ", 0), 0u) << got.back();
  EXPECT_FALSE(has_message(*sender.ui, "Transfer complete"));
  EXPECT_FALSE(has_message(*receiver.ui, "Transfer complete"));
  // What arrived stays on disk.
  EXPECT_LT(fs::file_size(dir_ / "inbox/big.bin"), 64'000'000u);
}

TEST_F(TransferTest, CancelAfterAFinishedTransfer) {
  net().set_routes(kGatewayRoute);
  write_file(dir_ / "a.txt", "a");
  fs::create_directories(dir_ / "inbox");
  Side receiver, sender;
  run_pair(receiver, receiving("linux", dir_ / "inbox"), sender,
           sending("linux", {dir_ / "a.txt"}));
  ::testing::internal::CaptureStdout();
  const std::string reply = sender.cancel();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Waiting for transfer to cancel..."), std::string::npos);
  // The profile was already deleted at the normal end, so stopping the hotspot fails with an error
  // naming the SSID in quotes.
  EXPECT_EQ(reply.rfind("Transfer cancelledError stopping hotspot: Error: unknown connection '" +
                            ssid() + "'.",
                        0),
            0u)
      << reply;
  // The previous cancel cleared the slot.
  EXPECT_EQ(sender.cancel().rfind("No transfer to cancel", 0), 0u);
}

TEST_F(TransferTest, NewTaskDetachesTheOldOne) {
  Side side;
  side.start(io(), sending("linux", {dir_ / "f"}));
  ASSERT_TRUE(wait_until([&] { return count_calls(net(), {"con", "up", ssid()}) == 1; }));
  // A copy of the handle still reports on the first task after the slot is replaced.
  TaskHandle first = *side.transfer.task.value;
  // The second start replaces the handle in the slot, while the first task keeps running.
  side.start(io(), sending("linux", {dir_ / "f"}));
  ASSERT_TRUE(wait_until([&] { return count_calls(net(), {"con", "up", ssid()}) == 2; }));

  EXPECT_EQ(side.cancel(), "Transfer cancelled");
  // The cancel reached only the second task.
  EXPECT_FALSE(first.finished());  // no longer reachable by cancel
  // Once a gateway appears, the detached task goes on by itself (no one listens: it fails).
  net().set_routes(kGatewayRoute);
  ASSERT_TRUE(wait_until([&] { return first.finished(); }));
  // The detached task finds the gateway but nobody is listening, so its connect is refused.
  EXPECT_TRUE(has_message(*side.ui, "Error starting TCP connection: Connection refused"));
}

TEST_F(TransferTest, BrokenPreconditionsEndOnlyTheirTask) {
  struct Case {
    std::function<void(TransferRequest&)> spoil;
    std::string message;
  };
  // Each spoiled request puts its own message on stderr. The task then finishes without touching
  // the page or the network.
  const Case cases[] = {
      {[](TransferRequest& r) { r.peer = "Android"; }, "Bad peer: Android"},
      {[](TransferRequest& r) { r.mode = "upload"; }, "Bad mode: upload"},
      {[](TransferRequest& r) { r.file_list.reset(); }, "Send mode selected but no files present."},
      {[](TransferRequest& r) {
         r.mode = "receive";
         r.receive_dir.reset();
       },
       "Receive mode selected but no folder present."},
  };
  for (const auto& c : cases) {
    Side side;
    TransferRequest request = sending("linux", {dir_ / "f"});
    c.spoil(request);
    ::testing::internal::CaptureStderr();
    side.start(io(), request);
    ASSERT_TRUE(wait_until([&] { return side.finished(); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Not even "enable" is recorded for a broken precondition.
    EXPECT_TRUE(side.ui->events().empty());
  }
  // No case made any nmcli call.
  EXPECT_TRUE(net().calls().empty());
}

TEST_F(TransferTest, PathWithoutAFileNameIsABrokenPrecondition) {
  net().set_routes(kGatewayRoute);
  fs::create_directories(dir_ / "inbox");
  Side receiver, sender;
  ::testing::internal::CaptureStderr();
  // The path ends in "..", and the error for it is written to stderr.
  run_pair(receiver, receiving("linux", dir_ / "inbox"), sender,
           sending("linux", {dir_.path() / ".."}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not get filename from PathBuf"), std::string::npos) << err;
  // Unlike ordinary failures, which record "enable" once, this one leaves the sender's page
  // without it.
  EXPECT_EQ(sender.ui->count("enable"), 0);
}

}  // namespace
}  // namespace skyloom
