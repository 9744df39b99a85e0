// skyloom-cli as users run it: the real binary in child processes, inside this test's private
// network namespace, with the fake nmcli and route first on PATH.
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "cli/child_process.hpp"
#include "core/stream_peer.hpp"
#include "support/fake_network.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace skyloom::testing {
namespace {

namespace fs = std::filesystem;

const std::string cli_program = SKYLOOM_CLI;
constexpr std::string_view one_wifi_device = "wlan0:wifi:connected:Home\nlo:loopback:unmanaged:\n";
// The hotspot's host, as the joining side finds it: this namespace's loopback.
constexpr std::string_view gateway_route =
    "Kernel IP routing table\n"
    "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
    "0.0.0.0         127.0.0.1       0.0.0.0         UG    600    0        0 wlan0\n";

ChildProcess::Setup cli(std::vector<std::string> arguments, std::optional<std::string> input = {}) {
  arguments.insert(arguments.begin(), cli_program);
  return {std::move(arguments), std::move(input)};
}

std::string after(const std::optional<std::string>& line, std::string_view prefix) {
  EXPECT_TRUE(line.has_value()) << "no line starting with " << prefix;
  return line ? line->substr(prefix.size()) : std::string();
}

class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    SKYLOOM_REQUIRE_PRIVATE_NETWORK();
    network_.set_devices(one_wifi_device);
    network_.set_routes(gateway_route);
  }

  [[nodiscard]] int deletions(const std::string& ssid) const {
    int count = 0;
    for (const auto& call : network_.calls()) {
      count += call == std::vector<std::string>{"connection", "delete", ssid};
    }
    return count;
  }

  // Starts a receiving host and returns its password once it listens.
  std::string start_host(ChildProcess& host) {
    const std::string password = after(host.wait_for_line("Password: "), "Password: ");
    EXPECT_TRUE(host.wait_for_line("Waiting for connection..."));
    return password;
  }

  void expect_same_file(const fs::path& sent, const fs::path& received) {
    EXPECT_TRUE(fs::exists(received)) << received;
    EXPECT_EQ(read_file(received), read_file(sent)) << received;
  }

  FakeNetwork network_;
  TempDir from_;
  TempDir to_;
};

TEST_F(CliProcess, HostingReceiverAndJoiningSender) {
  write_file(from_ / "a.txt", pattern(1000, 1));
  write_file(from_ / "docs" / "b.bin", pattern(3'000'001, 2));
  write_file(from_ / "docs" / "deep" / "c.txt", "c");

  ChildProcess receiver(cli({"receive", "--peer", "linux", to_.path()}));
  const std::string password = start_host(receiver);
  // The joining side reads the password as it would from a pipe in a script.
  ChildProcess sender(
      cli({"send", "--peer", "linux", from_ / "a.txt", from_ / "docs"}, password + "\n"));

  EXPECT_EQ(sender.wait(), 0) << sender.output() << sender.errors();
  EXPECT_EQ(receiver.wait(), 0) << receiver.output() << receiver.errors();
  for (const char* name : {"a.txt", "docs/b.bin", "docs/deep/c.txt"}) {
    expect_same_file(from_ / name, to_ / name);
  }
  const std::string ssid = after(receiver.wait_for_line("Starting hotspot "), "Starting hotspot ");
  EXPECT_EQ(after(sender.wait_for_line("Joining hotspot "), "Joining hotspot "), ssid);
  EXPECT_EQ(deletions(ssid), 2);
  EXPECT_TRUE(sender.wait_for_line("Transfer complete"));
  EXPECT_TRUE(receiver.wait_for_line("Transfer complete"));
}

TEST_F(CliProcess, ListenAndConnectMakeNoHotspot) {
  write_file(from_ / "one.bin", pattern(1'000'000, 3));
  write_file(from_ / "two.txt", "two");

  ChildProcess sender(cli({"send", "--listen", from_ / "one.bin", from_ / "two.txt"}));
  const std::string password = start_host(sender);
  ChildProcess receiver(
      cli({"receive", "--connect", "127.0.0.1", "--password", password, to_.path()}));

  EXPECT_EQ(receiver.wait(), 0) << receiver.output() << receiver.errors();
  EXPECT_EQ(sender.wait(), 0) << sender.output() << sender.errors();
  // Two files side by side are named from the folder above theirs, as peers expect.
  const fs::path folder = to_ / from_.path().filename();
  expect_same_file(from_ / "one.bin", folder / "one.bin");
  expect_same_file(from_ / "two.txt", folder / "two.txt");
  EXPECT_TRUE(network_.calls().empty());
}

TEST_F(CliProcess, InterruptDuringALargeFileCancelsAndDeletesTheProfile) {
  write_file(from_ / "big.bin", pattern(32'000'000, 4));
  // The receiver's progress bar goes to a terminal whose output is stopped (Ctrl-S): it blocks
  // before its first chunk, so the sender is held inside the file whatever the timing.
  ChildProcess::Setup held = cli({"receive", "--peer", "linux", to_.path()});
  held.error_on_terminal = true;
  held.terminal_output_stopped = true;
  ChildProcess receiver(held);
  const std::string password = start_host(receiver);
  ChildProcess sender(cli({"send", "--peer", "linux", "--password", password, from_ / "big.bin"}));
  ASSERT_TRUE(sender.wait_for_line("File size: "));
  ASSERT_TRUE(wait_until([&] { return fs::exists(to_ / "big.bin.part"); }));

  sender.send_signal(SIGINT);
  EXPECT_EQ(sender.wait(), 130) << sender.output() << sender.errors();
  EXPECT_TRUE(sender.wait_for_line("Transfer cancelled")) << sender.output();
  EXPECT_FALSE(sender.wait_for_line("Transfer complete"));
  const std::string ssid = after(sender.wait_for_line("Joining hotspot "), "Joining hotspot ");
  EXPECT_EQ(deletions(ssid), 1);

  // The peer sees the connection end in the middle of the file.
  receiver.resume_terminal_output();
  EXPECT_EQ(receiver.wait(), 1) << receiver.output();
  EXPECT_TRUE(receiver.wait_for_line("Error receiving file: ")) << receiver.output();
  EXPECT_TRUE(receiver.wait_for_line("The incomplete data is kept as big.bin.part"));
  EXPECT_LT(fs::file_size(to_ / "big.bin.part"), 32'000'000u);
  EXPECT_FALSE(fs::exists(to_ / "big.bin"));
  EXPECT_EQ(deletions(ssid), 2);
}

TEST_F(CliProcess, InterruptWhileLookingForTheGatewayDeletesTheProfile) {
  network_.set_routes("");
  write_file(from_ / "a.txt", "a");
  ChildProcess sender(
      cli({"send", "--peer", "windows", "--password", "12345678", from_ / "a.txt"}));
  const std::string ssid = after(sender.wait_for_line("Joining hotspot "), "Joining hotspot ");

  sender.send_signal(SIGINT);
  EXPECT_EQ(sender.wait(), 130);
  EXPECT_TRUE(sender.wait_for_line("Transfer cancelled")) << sender.output();
  EXPECT_EQ(deletions(ssid), 1);
}

TEST_F(CliProcess, PhoneHostDrawsTheQrCodeAndStopsOnSigterm) {
  ChildProcess receiver(cli({"receive", "--peer", "android", to_.path()}));
  const std::string password = start_host(receiver);
  const std::string output = receiver.output();
  EXPECT_NE(output.find("scan the QR code"), std::string::npos) << output;
  EXPECT_NE(output.find("\u2588"), std::string::npos) << output;
  // Standard output is a pipe here: no colour escapes, nor any other control character.
  EXPECT_EQ(output.find('\x1b'), std::string::npos);
  EXPECT_EQ(password.size(), 8u);

  receiver.send_signal(SIGTERM);
  EXPECT_EQ(receiver.wait(), 130);
  const std::string ssid = after(receiver.wait_for_line("Starting hotspot "), "Starting hotspot ");
  EXPECT_EQ(deletions(ssid), 1);
}

TEST_F(CliProcess, WrongPasswordFailsWithTheDecryptionError) {
  write_file(from_ / "a.txt", pattern(5000, 5));
  ChildProcess receiver(
      cli({"receive", "--peer", "linux", "--password", "first-password", to_.path()}));
  ASSERT_TRUE(receiver.wait_for_line("Waiting for connection..."));
  ChildProcess sender(
      cli({"send", "--peer", "linux", "--password", "other-password", from_ / "a.txt"}));

  EXPECT_EQ(receiver.wait(), 1) << receiver.output();
  EXPECT_EQ(sender.wait(), 1) << sender.output();
  const auto error = receiver.wait_for_line("Error receiving file: ");
  ASSERT_TRUE(error) << receiver.output();
  EXPECT_EQ(*error,
            "Error receiving file: The data could not be decrypted; the passwords on the two "
            "devices probably differ");
  EXPECT_TRUE(sender.wait_for_line("Error sending file: The receiver stopped ("))
      << sender.output();
  EXPECT_FALSE(receiver.wait_for_line("Transfer complete"));
}

// A killed sender ends the connection in the middle of a file: the receiver keeps what
// arrived under ".part", nothing under the final name, and says where it is.
TEST_F(CliProcess, KilledSenderLeavesThePart) {
  write_file(from_ / "big.bin", pattern(32'000'000, 6));
  write_file(to_ / "other.txt", "untouched");
  ChildProcess::Setup held = cli({"receive", "--peer", "linux", to_.path()});
  held.error_on_terminal = true;
  held.terminal_output_stopped = true;
  ChildProcess receiver(held);
  const std::string password = start_host(receiver);
  ChildProcess sender(cli({"send", "--peer", "linux", "--password", password, from_ / "big.bin"}));
  // The receiver is inside the file once its data has a place.
  ASSERT_TRUE(wait_until([&] { return fs::exists(to_ / "big.bin.part"); }));

  sender.send_signal(SIGKILL);
  EXPECT_EQ(sender.wait(), 128 + SIGKILL);
  receiver.resume_terminal_output();
  EXPECT_EQ(receiver.wait(), 1) << receiver.output();
  EXPECT_TRUE(receiver.wait_for_line("Error receiving file: ")) << receiver.output();
  EXPECT_TRUE(receiver.wait_for_line("The incomplete data is kept as big.bin.part"))
      << receiver.output();
  EXPECT_LT(fs::file_size(to_ / "big.bin.part"), 32'000'000u);
  EXPECT_FALSE(fs::exists(to_ / "big.bin"));
  EXPECT_EQ(read_file(to_ / "other.txt"), "untouched");
}

// A file that shrinks while it is sent: both ends name it and end without "Transfer complete"
// and with status 1, the data stays under ".part", and the next file still arrives whole.
TEST_F(CliProcess, FileThatShrinksWhileSentFailsBothEnds) {
  write_file(from_ / "big.bin", pattern(32'000'000, 7));
  write_file(from_ / "after.txt", "after");
  // The receiver is held before its first chunk, so the sender is still inside the file when
  // it shrinks.
  ChildProcess::Setup held = cli({"receive", "--peer", "linux", to_.path()});
  held.error_on_terminal = true;
  held.terminal_output_stopped = true;
  ChildProcess receiver(held);
  const std::string password = start_host(receiver);
  ChildProcess sender(cli(
      {"send", "--peer", "linux", "--password", password, from_ / "big.bin", from_ / "after.txt"}));
  ASSERT_TRUE(sender.wait_for_line("File size: "));
  fs::resize_file(from_ / "big.bin", 0);
  receiver.resume_terminal_output();

  EXPECT_EQ(sender.wait(), 1) << sender.output();
  EXPECT_EQ(receiver.wait(), 1) << receiver.output();
  const std::string name = from_.path().filename().string() + "/big.bin";
  EXPECT_TRUE(sender.wait_for_line("Hit EOF"));
  EXPECT_TRUE(sender.wait_for_line("File " + name + " was sent incomplete: it shrank"));
  EXPECT_TRUE(sender.wait_for_line("Transfer incomplete: 1 of 2 files sent incomplete"));
  const auto line = receiver.wait_for_line("File " + name + " did not arrive whole: ");
  ASSERT_TRUE(line) << receiver.output();
  EXPECT_TRUE(line->ends_with(" of 32000000 bytes. Kept as " + name + ".part.")) << *line;
  EXPECT_TRUE(receiver.wait_for_line("Transfer incomplete: 1 of 2 files did not arrive whole"));
  for (ChildProcess* side : {&sender, &receiver})
    EXPECT_FALSE(side->wait_for_line("Transfer complete"));
  const fs::path folder = to_ / from_.path().filename();
  EXPECT_LT(fs::file_size(folder / "big.bin.part"), 32'000'000u);
  EXPECT_FALSE(fs::exists(folder / "big.bin"));
  EXPECT_EQ(read_file(folder / "after.txt"), "after");
}

// A peer that sends fewer or more bytes than it announced: the receiver keeps them under
// ".part", names both figures, takes the next file whole, and exits with status 1.
TEST_F(CliProcess, SizeMismatchFromThePeerFailsTheTransfer) {
  struct Case {
    std::uint64_t announced;
    std::string sent;
  };
  const Case cases[] = {{5000, std::string(1000, 'f')}, {3, "abcdef"}};
  for (const auto& c : cases) {
    TempDir into;
    ChildProcess receiver(cli({"receive", "--listen", "--password", "correct horse", into.path()}));
    ASSERT_TRUE(receiver.wait_for_line("Waiting for connection..."));
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), wire::port});
    StreamPeer peer{socket};
    peer.put(wire::protocol_version);
    peer.get();
    peer.put(wire::mode_send);
    peer.get();
    peer.put(2);
    peer.details("a.txt", c.announced);
    peer.get();
    peer.frame(c.sent);
    peer.put(0);
    peer.get();
    peer.put(1);
    peer.details("b.txt", 3);
    peer.get();
    peer.frame("xyz");
    peer.put(0);
    peer.get();
    peer.put(1);

    EXPECT_EQ(receiver.wait(), 1) << receiver.output();
    EXPECT_TRUE(receiver.wait_for_line(
        "File a.txt did not arrive whole: " + std::to_string(c.sent.size()) + " of " +
        std::to_string(c.announced) + " bytes. Kept as a.txt.part."))
        << receiver.output();
    EXPECT_TRUE(receiver.wait_for_line("Transfer incomplete: 1 of 2 files did not arrive whole"));
    EXPECT_FALSE(receiver.wait_for_line("Transfer complete"));
    EXPECT_EQ(read_file(into / "a.txt.part"), c.sent);
    EXPECT_FALSE(fs::exists(into / "a.txt"));
    EXPECT_EQ(read_file(into / "b.txt"), "xyz");
  }
}

TEST_F(CliProcess, UsageErrorsExitWithStatusTwoAndTouchNothing) {
  write_file(from_ / "f", "f");
  const std::string file = from_ / "f";
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    std::string expected;
    bool usage_shown;
  };
  const Case cases[] = {
      {{}, {}, "a command is needed", true},
      {{"send", "--peer", "linux"}, {}, "at least one file", true},
      {{"send", "--peer", "beos", file}, {}, "unknown peer 'beos'", true},
      {{"receive", "--connect", "nowhere"}, {}, "needs an IPv4 address", true},
      {{"send", "--peer", "linux", "--password", "short", file}, {}, "at least 8", true},
      {{"send", "--peer", "linux", (from_ / "missing").string()}, {}, "cannot read", false},
      {{"receive", "--peer", "linux", file}, {}, "is not a folder", false},
      {{"send", "--peer", "linux", file}, "short\n", "Must enter password", false},
      {{"send", "--peer", "linux", file}, {}, "no password given", false},
  };
  for (const auto& c : cases) {
    ChildProcess child(cli(c.arguments, c.input));
    EXPECT_EQ(child.wait(), 2) << c.expected;
    const std::string errors = child.errors();
    EXPECT_NE(errors.find(c.expected), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Usage: skyloom-cli") != std::string::npos, c.usage_shown) << errors;
    EXPECT_EQ(child.output(), "");
  }
  // At most the interfaces were listed: no profile was made.
  for (const auto& call : network_.calls()) {
    EXPECT_EQ(call, (std::vector<std::string>{"-t", "device"}));
  }
}

TEST_F(CliProcess, InterfaceRules) {
  write_file(from_ / "f", "f");
  const std::pair<std::string, std::string> cases[] = {
      {"eth0:ethernet:connected:Wired\np2p-dev-wlan0:wifi-p2p:disconnected:\n",
       "No WiFi interfaces found. Skyloom only works over WiFi."},
      {"wlan0:wifi:connected:Home\nwlan1:wifi:disconnected:\n",
       "Several WiFi interfaces found; choose one with --interface NAME:\n  wlan0\n  wlan1"},
  };
  for (const auto& [devices, expected] : cases) {
    network_.set_devices(devices);
    ChildProcess child(cli({"receive", "--peer", "mac", to_.path()}));
    EXPECT_EQ(child.wait(), 2);
    EXPECT_NE(child.errors().find(expected), std::string::npos) << child.errors();
  }
  // Listing devices is the only call: no profile was made.
  const auto listings = network_.calls().size();
  for (const auto& call : network_.calls())
    EXPECT_EQ(call, (std::vector<std::string>{"-t", "device"}));

  // A named interface is used as given, without asking for the list.
  network_.set_devices("");
  ChildProcess named(cli({"receive", "--peer", "mac", "--interface", "wlx00c0", to_.path()}));
  ASSERT_TRUE(named.wait_for_line("Waiting for connection..."));
  named.send_signal(SIGINT);
  EXPECT_EQ(named.wait(), 130);
  // No listing this time: the profile is made on the interface given.
  const auto calls = network_.calls();
  ASSERT_GT(calls.size(), listings);
  const std::vector<std::string>& add = calls[listings];
  ASSERT_GE(add.size(), 6u);
  EXPECT_EQ((std::vector<std::string>(add.begin(), add.begin() + 2)),
            (std::vector<std::string>{"con", "add"}));
  EXPECT_EQ(add[4], "ifname");
  EXPECT_EQ(add[5], "wlx00c0");
}

TEST_F(CliProcess, HelpDocumentsEveryOption) {
  ChildProcess help(cli({"--help"}));
  EXPECT_EQ(help.wait(), 0);
  const std::string text = help.output();
  for (const char* option : {"send", "receive", "--peer", "--interface", "--password", "--listen",
                             "--connect", "--help", "--version", "EXIT STATUS", "SIGINT"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace skyloom::testing
