// skyloom-cli as users run it: the real binary in child processes, inside this test's private
// network namespace, with the fake nmcli and route first on PATH.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "cli/child_process.hpp"
#include "core/stream/stream_peer.hpp"
#include "support/fake_network.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace skyloom::testing {
namespace {

namespace fs = std::filesystem;

// SKYLOOM_CLI is a path to the binary. It becomes argv[0], and posix_spawn does not search PATH
// for it.
const std::string cli_program = SKYLOOM_CLI;
// Lines in name:type:state:connection form for the fake nmcli's device listing: one WiFi device
// and the loopback.
constexpr std::string_view one_wifi_device = "wlan0:wifi:connected:Home\nlo:loopback:unmanaged:\n";
// The hotspot's host, as the joining side finds it: this namespace's loopback.
constexpr std::string_view gateway_route =
    "Kernel IP routing table\n"
    "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
    "0.0.0.0         127.0.0.1       0.0.0.0         UG    600    0        0 wlan0\n";

// The binary is put in front of the arguments; input, when given, is written to the child's
// standard input.
ChildProcess::Setup cli(std::vector<std::string> arguments, std::optional<std::string> input = {}) {
  arguments.insert(arguments.begin(), cli_program);
  return {std::move(arguments), std::move(input)};
}

// wait_for_line returns the whole line, so this drops the prefix. Without a line it records a
// failure and returns an empty string, so the test can go on.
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

  // Counts the nmcli calls "connection delete <ssid>". Each side that makes or joins the hotspot
  // deletes its own profile, so a full run of both sides gives 2.
  [[nodiscard]] int deletions(const std::string& ssid) const {
    int count = 0;
    for (const auto& call : network_.calls()) {
      // The comparison's bool adds as 0 or 1.
      count += call == std::vector<std::string>{"connection", "delete", ssid};
    }
    return count;
  }

  // A receiving host whose progress bar goes to a terminal with its output stopped (Ctrl-S): it
  // blocks before its first chunk, so the sender is held inside the file whatever the timing,
  // until resume_terminal_output().
  [[nodiscard]] ChildProcess::Setup held_receiver() const {
    ChildProcess::Setup held = cli({"receive", "--peer", "linux", to_.path()});
    held.error_on_terminal = true;
    held.terminal_output_stopped = true;
    return held;
  }

  // Starts a receiving host and returns its password once it listens.
  std::string start_host(ChildProcess& host) {
    // The password line comes before "Waiting for connection...", so both are awaited in that
    // order.
    const std::string password = after(host.wait_for_line("Password: "), "Password: ");
    EXPECT_TRUE(host.wait_for_line("Waiting for connection..."));
    return password;
  }

  // Every nmcli call so far only asked something: nothing was added, changed or activated.
  void expect_only_questions() const {
    for (const auto& call : network_.calls()) {
      // Any call whose first word is con or connection and that has further words counts as a
      // change. Device listings such as "-t device" do not.
      const bool changes = call.size() > 1 && (call[0] == "con" || call[0] == "connection");
      EXPECT_FALSE(changes) << ::testing::PrintToString(call);
    }
  }

  // read_file comparison shows the contents arrived unchanged, not just that a file of that name
  // exists.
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
  // The nested folders check that the sender's tree is rebuilt under the receive folder, as the
  // loop below expects.
  write_file(from_ / "docs" / "b.bin", pattern(3'000'001, 2));
  write_file(from_ / "docs" / "deep" / "c.txt", "c");

  ChildProcess receiver(cli({"receive", "--peer", "linux", to_.path()}));
  const std::string password = start_host(receiver);
  // The joining side reads the password as it would from a pipe in a script.
  ChildProcess sender(
      cli({"send", "--peer", "linux", from_ / "a.txt", from_ / "docs"}, password + "\n"));

  // The sender is awaited first; the receiver ends once the last file is in.
  EXPECT_EQ(sender.wait(), 0) << sender.output() << sender.errors();
  EXPECT_EQ(receiver.wait(), 0) << receiver.output() << receiver.errors();
  for (const char* name : {"a.txt", "docs/b.bin", "docs/deep/c.txt"}) {
    expect_same_file(from_ / name, to_ / name);
  }
  // The captured output outlives the child, so wait_for_line finds the line at once, or returns
  // nothing because the stream has closed.
  const std::string ssid = after(receiver.wait_for_line("Starting hotspot "), "Starting hotspot ");
  EXPECT_EQ(after(sender.wait_for_line("Joining hotspot "), "Joining hotspot "), ssid);
  // Two deletions of the same ssid: one by the hosting receiver, one by the joining sender.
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
  // Direct mode leaves the network manager alone: not even a question was asked.
  EXPECT_TRUE(network_.calls().empty());
}

TEST_F(CliProcess, InterruptDuringALargeFileCancelsAndDeletesTheProfile) {
  write_file(from_ / "big.bin", pattern(32'000'000, 4));
  // The receiver's progress bar goes to a terminal whose output is stopped (Ctrl-S): it blocks
  // before its first chunk, so the sender is held inside the file whatever the timing.
  ChildProcess receiver(held_receiver());
  const std::string password = start_host(receiver);
  // The password is given on the command line, so the sender does not read standard input, which
  // is /dev/null here.
  ChildProcess sender(cli({"send", "--peer", "linux", "--password", password, from_ / "big.bin"}));
  ASSERT_TRUE(sender.wait_for_line("File size: "));
  // The receiver is inside the file once the .part file exists.
  ASSERT_TRUE(wait_until([&] { return fs::exists(to_ / "big.bin.part"); }));

  sender.send_signal(SIGINT);
  // 130 is 128 + 2, the number of SIGINT. ChildProcess gives the same figure whether the child
  // exits with it or dies of the signal.
  EXPECT_EQ(sender.wait(), 130) << sender.output() << sender.errors();
  EXPECT_TRUE(sender.wait_for_line("Transfer cancelled")) << sender.output();
  // After wait() the stream has closed, so this returns nothing at once instead of blocking.
  EXPECT_FALSE(sender.wait_for_line("Transfer complete"));
  const std::string ssid = after(sender.wait_for_line("Joining hotspot "), "Joining hotspot ");
  // Only the sender has ended so far, and it deleted its joined profile. The held receiver still
  // owns its own.
  EXPECT_EQ(deletions(ssid), 1);

  // The peer sees the connection end in the middle of the file.
  receiver.resume_terminal_output();
  // Resuming lets the receiver write again, read on, and find the connection cut in the middle of
  // the file.
  EXPECT_EQ(receiver.wait(), 1) << receiver.output();
  EXPECT_TRUE(receiver.wait_for_line("Error receiving file: ")) << receiver.output();
  EXPECT_TRUE(receiver.wait_for_line("The incomplete data is kept as big.bin.part"));
  EXPECT_LT(fs::file_size(to_ / "big.bin.part"), 32'000'000u);
  EXPECT_FALSE(fs::exists(to_ / "big.bin"));
  // The receiver's clean-up adds the second deletion.
  EXPECT_EQ(deletions(ssid), 2);
}

TEST_F(CliProcess, InterruptWhileLookingForTheGatewayDeletesTheProfile) {
  // With no routes the sender never finds the gateway, so it is still looking when it is
  // interrupted.
  network_.set_routes("");
  write_file(from_ / "a.txt", "a");
  ChildProcess sender(
      cli({"send", "--peer", "windows", "--password", "12345678", from_ / "a.txt"}));
  const std::string ssid = after(sender.wait_for_line("Joining hotspot "), "Joining hotspot ");

  sender.send_signal(SIGINT);
  EXPECT_EQ(sender.wait(), 130);
  EXPECT_TRUE(sender.wait_for_line("Transfer cancelled")) << sender.output();
  // The profile made for joining is deleted even though no connection was ever made.
  EXPECT_EQ(deletions(ssid), 1);
}

TEST_F(CliProcess, PhoneHostDrawsTheQrCodeAndStopsOnSigterm) {
  ChildProcess receiver(cli({"receive", "--peer", "android", to_.path()}));
  const std::string password = start_host(receiver);
  const std::string output = receiver.output();
  EXPECT_NE(output.find("scan the QR code"), std::string::npos) << output;
  // The full-block character from the QR drawing shows the code was drawn.
  EXPECT_NE(output.find("\u2588"), std::string::npos) << output;
  // Standard output is a pipe here: no colour escapes, nor any other control character.
  EXPECT_EQ(output.find('\x1b'), std::string::npos);
  // A password the program makes itself is 8 characters long.
  EXPECT_EQ(password.size(), 8u);

  receiver.send_signal(SIGTERM);
  // SIGTERM is 15, so death by the signal would read 143 here. A status of 130 means the program
  // itself exited with that status.
  EXPECT_EQ(receiver.wait(), 130);
  const std::string ssid = after(receiver.wait_for_line("Starting hotspot "), "Starting hotspot ");
  EXPECT_EQ(deletions(ssid), 1);
}

// Version 8 finds a wrong password only at the first chunk, in the words it has for it.
TEST_F(CliProcess, WrongPasswordFailsWithTheDecryptionError) {
  write_file(from_ / "a.txt", pattern(5000, 5));
  ChildProcess receiver(cli({"receive", "--peer", "linux", "--protocol", "8", "--password",
                             "first-password", to_.path()}));
  // The password is given, so the test waits only for the listening line.
  ASSERT_TRUE(receiver.wait_for_line("Waiting for connection..."));
  ChildProcess sender(cli({"send", "--peer", "linux", "--protocol", "8", "--password",
                           "other-password", from_ / "a.txt"}));

  // Both sides exit with 1, so a wrong password under version 8 is a transfer failure, not a usage
  // error.
  EXPECT_EQ(receiver.wait(), 1) << receiver.output();
  EXPECT_EQ(sender.wait(), 1) << sender.output();
  const auto error = receiver.wait_for_line("Error receiving file: ");
  ASSERT_TRUE(error) << receiver.output();
  EXPECT_EQ(*error,
            "Error receiving file: The data could not be decrypted; the passwords on the two "
            "devices probably differ");
  // Only the start of the sender's line is fixed; the reason inside the parentheses may vary.
  EXPECT_TRUE(sender.wait_for_line("Error sending file: The receiver stopped ("))
      << sender.output();
  EXPECT_FALSE(receiver.wait_for_line("Transfer complete"));
}

// Two Skyloom programs find a wrong password in the handshake: the joining side fails at once,
// the hosting side turns it away and waits on, and nothing reaches the disk.
TEST_F(CliProcess, WrongPasswordIsNamedBeforeAnyFile) {
  write_file(from_ / "a.txt", pattern(5000, 5));
  ChildProcess receiver(
      cli({"receive", "--peer", "linux", "--password", "first-password", to_.path()}));
  ASSERT_TRUE(receiver.wait_for_line("Waiting for connection..."));
  ChildProcess sender(
      cli({"send", "--peer", "linux", "--password", "other-password", from_ / "a.txt"}));

  // The joining side fails at once with status 1, while the host goes on listening.
  EXPECT_EQ(sender.wait(), 1) << sender.output();
  EXPECT_TRUE(
      sender.wait_for_line("Error confirming password: the passwords on the two devices differ"))
      << sender.output();
  // The host's line about the refused connection starts with "Connection from " followed by the
  // peer; only its end is fixed.
  const auto turned_away = receiver.wait_for_line("Connection from ");
  ASSERT_TRUE(turned_away) << receiver.output();
  EXPECT_TRUE(turned_away->ends_with(" turned away: the passwords on the two devices differ"))
      << *turned_away;
  // The host never ends by itself after turning a connection away, so a signal stops it.
  receiver.send_signal(SIGINT);
  EXPECT_EQ(receiver.wait(), 130) << receiver.output();
  // Nothing was written in the receive folder, not even a .part file.
  EXPECT_TRUE(fs::is_empty(to_.path()));
}

// Every line of a --json stream, parsed; a line that is not one JSON object fails the test.
std::vector<nlohmann::json> json_lines(const std::string& output) {
  std::vector<nlohmann::json> objects;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end - start);
    // With exceptions off, an unparsable line gives a discarded value that is not an object. The
    // EXPECT fails on it, and the value is still kept.
    const auto object = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object() && object.contains("event")) << line;
    objects.push_back(object);
  }
  // start reaches the size only when the output ends with a newline. A trailing piece without one
  // is left unparsed and fails here.
  EXPECT_EQ(start, output.size()) << "the stream ends inside a line";
  return objects;
}

// Both sides' --json streams for three files: one the receiver already holds (skipped), one
// that crosses whole, and one whose announced size its contents do not fill (a kernel file that
// says 4096 bytes and holds a few), so it ends incomplete on both sides. Every figure is exact.
TEST_F(CliProcess, JsonStreamOfAWholeTransfer) {
  const fs::path short_file = "/sys/devices/system/cpu/online";
  // The test skips unless the kernel reports this file as 4096 bytes, which the expected figures
  // below depend on.
  if (!fs::exists(short_file) || fs::file_size(short_file) != 4096)
    GTEST_SKIP() << "needs " << short_file << " as the kernel shows it (4096 bytes announced)";
  // The real contents are shorter than the 4096 announced, and their length is what both sides
  // must count.
  const std::string cpus = read_file(short_file);
  write_file(from_ / "a.txt", "a");
  write_file(from_ / "big.bin", pattern(3'500'000, 6));
  // Through the symlink the sender reads the kernel file under the name cpus.
  fs::create_symlink(short_file, from_ / "cpus");
  // The receiver already holds a.txt with the same contents where it would land, so that file is
  // skipped.
  write_file(to_ / from_.path().filename() / "a.txt", "a");

  ChildProcess receiver(cli({"receive", "--peer", "linux", "--json", to_.path()}));
  const std::string password_prefix = R"({"event":"message","text":"Password: )";
  const auto announced = receiver.wait_for_line(password_prefix);
  ASSERT_TRUE(announced);
  // substr(10) drops "Password: ", which is ten characters, from the message text.
  const std::string password =
      nlohmann::json::parse(*announced).at("text").get<std::string>().substr(10);
  ASSERT_TRUE(receiver.wait_for_line(R"({"event":"message","text":"Waiting for connection..."})"));
  ChildProcess sender(
      cli({"send", "--peer", "linux", "--json", from_ / "a.txt", from_ / "big.bin", from_ / "cpus"},
          password + "\n"));

  // Status 1 on both sides comes from the short file ending incomplete, though the other files
  // went through.
  EXPECT_EQ(sender.wait(), 1) << sender.output() << sender.errors();
  EXPECT_EQ(receiver.wait(), 1) << receiver.output() << receiver.errors();
  expect_same_file(from_ / "big.bin", to_ / from_.path().filename() / "big.bin");

  const std::string folder = from_.path().filename().string();
  for (ChildProcess* side : {&sender, &receiver}) {
    // The same expectations are checked for both sides; they differ only where sending is tested.
    const bool sending = side == &sender;
    SCOPED_TRACE(sending ? "sender" : "receiver");
    const auto objects = json_lines(side->output());
    ASSERT_FALSE(objects.empty());
    // The facts, in order: the start, each file's start and end, then the outcome.
    std::vector<nlohmann::json> facts;
    std::vector<std::string> texts;
    std::vector<nlohmann::json> big;
    for (const auto& object : objects) {
      const std::string event = object.at("event");
      if (event == "message") {
        texts.push_back(object.at("text"));
      } else if (event == "progress") {
        if (object.at("name") == folder + "/big.bin")
          big.push_back(object);
      } else {
        facts.push_back(object);
      }
    }
    // The sender's disk_name is the source path under from_, while the receiver's is relative to
    // its folder.
    const std::string base = sending ? from_.path().string() + "/" : "";
    const nlohmann::json null;
    // The sender announces 1 + 3,500,000 + 4096 = 3,504,097 bytes in total; the receiver knows no
    // total, so it gives null.
    const std::vector<nlohmann::json> expected = {
        {{"event", "started"},
         {"role", sending ? "send" : "receive"},
         {"files", 3},
         {"total_bytes", sending ? nlohmann::json(1 + 3'500'000 + 4096) : null}},
        {{"event", "file"},
         {"file", 1},
         {"files", 3},
         {"name", folder + "/a.txt"},
         {"size", 1},
         {"resumed_from", 0}},
        {{"event", "file_ended"},
         {"file", 1},
         {"files", 3},
         {"name", folder + "/a.txt"},
         {"result", "skipped"},
         {"disk_name", sending ? base + "a.txt" : folder + "/a.txt"},
         {"bytes", 0},
         {"size", 1}},
        {{"event", "file"},
         {"file", 2},
         {"files", 3},
         {"name", folder + "/big.bin"},
         {"size", 3'500'000},
         {"resumed_from", 0}},
        {{"event", "file_ended"},
         {"file", 2},
         {"files", 3},
         {"name", folder + "/big.bin"},
         {"result", sending ? "sent" : "received"},
         {"disk_name", sending ? base + "big.bin" : folder + "/big.bin"},
         {"bytes", 3'500'000},
         {"size", 3'500'000}},
        {{"event", "file"},
         {"file", 3},
         {"files", 3},
         {"name", folder + "/cpus"},
         {"size", 4096},
         {"resumed_from", 0}},
        {{"event", "file_ended"},
         {"file", 3},
         {"files", 3},
         {"name", folder + "/cpus"},
         {"result", "incomplete"},
         {"disk_name", sending ? base + "cpus" : folder + "/cpus.part"},
         {"bytes", cpus.size()},
         {"size", 4096}},
    };
    // One more fact than expected: the outcome, checked on its own below.
    ASSERT_EQ(facts.size(), expected.size() + 1) << ::testing::PrintToString(facts);
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(facts[i], expected[i]) << i;
    const auto& outcome = facts.back();
    EXPECT_EQ(outcome.at("result"), "failed");
    EXPECT_EQ(outcome.at("exit_status"), 1);
    EXPECT_TRUE(outcome.at("error").is_null());
    const auto& totals = outcome.at("totals");
    EXPECT_EQ(totals.at("files"), 3);
    EXPECT_EQ(totals.at("done"), 3);
    // The total is 3,500,000 plus what the short file actually held; the skipped a.txt adds
    // nothing.
    EXPECT_EQ(totals.at("bytes"), 3'500'000 + cpus.size());
    EXPECT_EQ(totals.at("skipped"), 1);
    EXPECT_EQ(totals.at("incomplete"), 1);
    // 3.5 MB is 3,500,000 bytes plus the few of the short file, rounded.
    EXPECT_TRUE(outcome.at("summary").get<std::string>().starts_with("3 files, 3.5 MB in "))
        << outcome;
    EXPECT_TRUE(outcome.at("summary").get<std::string>().ends_with(" · 1 skipped · 1 incomplete"))
        << outcome;
    // The engine's own diagnostics (the network manager's reply) stay off the stream.
    for (const auto& text : texts)
      EXPECT_FALSE(text.starts_with("Stop hotspot output")) << text;
    // The diagnostic still reaches standard error, so it is kept, only away from the JSON stream.
    EXPECT_NE(side->errors().find("Stop hotspot output"), std::string::npos) << side->errors();

    // The large file's figures run from 0 to 100 %, in order, within its size, as file 2 of 3.
    ASSERT_GE(big.size(), 2u);
    EXPECT_EQ(big.back().at("percent"), 100);
    EXPECT_EQ(big.back().at("bytes"), 3'500'000);
    int previous = -1;
    for (const auto& step : big) {
      EXPECT_EQ(step.at("file"), 2);
      EXPECT_EQ(step.at("files"), 3);
      EXPECT_EQ(step.at("size"), 3'500'000);
      // The percent must grow strictly, so no value may repeat between two progress events.
      EXPECT_GT(step.at("percent").get<int>(), previous);
      previous = step.at("percent");
      EXPECT_LE(step.at("bytes").get<std::uint64_t>(), 3'500'000u);
      // A sender knows the whole; a receiver makes up no share of it.
      EXPECT_EQ(step.at("transfer_percent").is_null(), !sending);
      if (!step.at("seconds_left").is_null()) {
        EXPECT_GE(step.at("seconds_left").get<double>(), 0);
      }
    }
  }
}

// A file of more than a gigabyte is announced with its exact size on both sides, not a figure
// read back from "1.23GB". Sparse: it costs nothing to make, and the run is cancelled once the
// sizes are out.
TEST_F(CliProcess, JsonSizesAreExact) {
  const fs::path big = from_ / "huge.bin";
  write_file(big, "");
  // resize_file extends the empty file to 1,234,567,890 bytes without writing them, so it is large
  // but cheap.
  fs::resize_file(big, 1'234'567'890);
  // Held before its first chunk, as held_receiver() is, with --json on standard output.
  ChildProcess::Setup held = cli({"receive", "--peer", "linux", "--json", to_.path()});
  held.error_on_terminal = true;
  held.terminal_output_stopped = true;
  // The held terminal stops the receiver before its first chunk, so neither side gets far into the
  // huge file.
  ChildProcess receiver(held);
  const auto announced = receiver.wait_for_line(R"({"event":"message","text":"Password: )");
  ASSERT_TRUE(announced);
  const std::string password =
      nlohmann::json::parse(*announced).at("text").get<std::string>().substr(10);
  ASSERT_TRUE(receiver.wait_for_line(R"({"event":"message","text":"Waiting for connection..."})"));
  ChildProcess sender(cli({"send", "--peer", "linux", "--password", password, "--json", big}));
  const auto started = sender.wait_for_line(R"({"event":"started")");
  ASSERT_TRUE(started) << sender.output();
  // The exact integer is compared, so any rounding through a figure like "1.23GB" would fail.
  EXPECT_EQ(nlohmann::json::parse(*started).at("total_bytes"), 1'234'567'890);
  for (ChildProcess* side : {&sender, &receiver}) {
    const auto file = side->wait_for_line(R"({"event":"file",)");
    ASSERT_TRUE(file) << side->output();
    EXPECT_EQ(nlohmann::json::parse(*file).at("size"), 1'234'567'890);
  }
  sender.send_signal(SIGINT);
  EXPECT_EQ(sender.wait(), 130) << sender.errors();
  receiver.resume_terminal_output();
  // Once resumed, the receiver finds the connection cut and ends with 1.
  EXPECT_EQ(receiver.wait(), 1);
}

// Started in the wrong order, two direct sides still meet: the connecting one waits, on the port
// both were given, and says once why nothing happens.
TEST_F(CliProcess, ConnectWaitsForTheListenerOnTheChosenPort) {
  write_file(from_ / "a.txt", "a");
  ChildProcess receiver(cli({"receive", "--connect", "127.0.0.1", "--port", "40321", "--password",
                             "12345678", to_.path()}));
  // Started first, the connecting side waits on 40321, the port it was given, instead of failing
  // at once.
  EXPECT_TRUE(receiver.wait_for_line("Waiting for the other side to listen on 127.0.0.1:40321"));
  ChildProcess sender(
      cli({"send", "--listen", "--port", "40321", "--password", "12345678", from_ / "a.txt"}));
  EXPECT_EQ(sender.wait(), 0) << sender.output() << sender.errors();
  EXPECT_EQ(receiver.wait(), 0) << receiver.output() << receiver.errors();
  expect_same_file(from_ / "a.txt", to_ / "a.txt");
  const std::string output = receiver.output();
  // find equal to rfind means the waiting message appears once, not on every retry; the line above
  // shows it appears at all.
  EXPECT_EQ(output.find("Waiting for the other side"), output.rfind("Waiting for the other side"))
      << output;
}

TEST_F(CliProcess, ConnectGivesUpWhenTheWaitIsOver) {
  write_file(from_ / "a.txt", "a");
  // Nothing listens, and the wait is 1 second.
  ChildProcess child(cli({"send", "--connect", "127.0.0.1", "--wait", "1", "--password", "12345678",
                          from_ / "a.txt"}));
  EXPECT_EQ(child.wait(), 1);
  // With no --port, the message names the default port 3290 and the wait it gave.
  EXPECT_EQ(child.errors(),
            "skyloom-cli: Error starting TCP connection: nothing listened on 127.0.0.1:3290 "
            "within 1 s (Connection refused)\n");
}

// A port another program holds is named with the option that picks another, before a password
// is shown.
TEST_F(CliProcess, BusyPortNamesThePortAndTheOption) {
  asio::io_context context;
  // An acceptor bound to every address holds 40322, so the child cannot listen there.
  asio::ip::tcp::acceptor holder(context, {asio::ip::address_v4::any(), 40322});
  // Two rounds: one with --port 40322, one with no --port, so that the default port is the busy
  // one.
  for (const auto& port : {std::string("40322"), std::string()}) {
    std::vector<std::string> arguments = {"receive", "--listen", to_.path()};
    if (!port.empty()) {
      arguments.insert(arguments.end(), {"--port", port});
    } else {
      // The holder lets go of 40322 and takes 3290 instead.
      holder.close();
      holder = asio::ip::tcp::acceptor(context, {asio::ip::address_v4::any(), 3290});
    }
    ChildProcess child(cli(arguments));
    // Status 2 with empty standard output: the program stops before it shows a password.
    EXPECT_EQ(child.wait(), 2);
    const std::string expected = "skyloom-cli: port " + (port.empty() ? "3290" : port) +
                                 " is already in use by another program; choose another with "
                                 "--port N";
    EXPECT_TRUE(child.errors().starts_with(expected)) << child.errors();
    EXPECT_EQ(child.output(), "");
  }
}

TEST_F(CliProcess, FailuresReachStandardErrorInEveryMode) {
  write_file(from_ / "a.txt", "a");
  // Nobody listens in this namespace: the connection is refused.
  const std::string failure = "Error starting TCP connection: Connection refused";
  struct Case {
    std::vector<std::string> options;
    std::string last_line;  // standard output's last line
  };
  // The last line of standard output for each mode: plain, quiet, JSON and JSON with quiet.
  const Case cases[] = {
      {{}, failure},
      {{"--quiet"}, "Transfer failed: " + failure},
      {{"--json"},
       R"({"event":"outcome","result":"failed","exit_status":1,"message":")" + failure +
           R"(","error":{"kind":"peer","code":111,"category":"system","message":)"
           R"("Connection refused"},"totals":null,"summary":null})"},
      {{"--json", "--quiet"},
       R"({"event":"outcome","result":"failed","exit_status":1,)"
       R"("message":")" +
           failure +
           R"(","error":{"kind":"peer","code":111,"category":"system","message":)"
           R"("Connection refused"},"totals":null,"summary":null})"},
  };
  for (const auto& c : cases) {
    // --wait 0 means a single attempt, so the refusal comes at once.
    std::vector<std::string> arguments = {"send", "--connect",  "127.0.0.1", "--wait",
                                          "0",    "--password", "12345678",  from_ / "a.txt"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ChildProcess child(cli(arguments));
    EXPECT_EQ(child.wait(), 1);
    // Standard error is the same in every mode; only standard output changes.
    EXPECT_EQ(child.errors(), "skyloom-cli: " + failure + "\n") << c.last_line;
    const std::string output = child.output();
    // Each case fixes only the last line of standard output; the earlier lines may vary.
    ASSERT_TRUE(output.ends_with(c.last_line + "\n")) << output;
    // --quiet leaves nothing else on standard output.
    if (std::find(c.options.begin(), c.options.end(), "--quiet") != c.options.end()) {
      EXPECT_EQ(output, c.last_line + "\n");
    }
  }
}

TEST_F(CliProcess, HangUpDuringALargeFileDeletesTheProfile) {
  write_file(from_ / "big.bin", pattern(32'000'000, 7));
  // Held inside the file as in the interrupt test above.
  ChildProcess receiver(held_receiver());
  const std::string password = start_host(receiver);
  ChildProcess sender(
      cli({"send", "--peer", "linux", "--password", password, "--json", from_ / "big.bin"}));
  ASSERT_TRUE(sender.wait_for_line(R"({"event":"message","text":"File size: )"));

  // SIGHUP is 1, so 129 is 128 + 1.
  sender.send_signal(SIGHUP);
  EXPECT_EQ(sender.wait(), 129) << sender.output() << sender.errors();
  const std::string ssid = after(receiver.wait_for_line("Starting hotspot "), "Starting hotspot ");
  // Only the sender has cleaned up; the held receiver still owns its profile.
  EXPECT_EQ(deletions(ssid), 1);
  const auto objects = json_lines(sender.output());
  ASSERT_FALSE(objects.empty());
  // The last JSON object is the outcome, which names the cancel and its status.
  EXPECT_EQ(objects.back().at("result"), "cancelled");
  EXPECT_EQ(objects.back().at("exit_status"), 129);

  receiver.resume_terminal_output();
  EXPECT_EQ(receiver.wait(), 1) << receiver.output();
  // Once the receiver ends, it deletes its profile as well.
  EXPECT_EQ(deletions(ssid), 2);
}

TEST_F(CliProcess, HangUpGivesAStuckNetworkManagerFiveSeconds) {
  // No route keeps the sender looking for the gateway with its profile in place.
  network_.set_routes("");
  // An nmcli that never answers a deletion, in front of the fake one.
  const TempDir stuck;
  // The script sleeps 20 seconds on "connection delete" and hands every other call to the fake
  // nmcli.
  write_file(stuck / "nmcli",
             "#!/bin/sh\ncase \"$1 $2\" in \"connection delete\") exec sleep 20 ;; esac\n"
             "exec \"" +
                 (fakes_folder() / "nmcli").string() + "\" \"$@\"\n");
  // owner_all includes execute, so the script can run as nmcli.
  fs::permissions(stuck / "nmcli", fs::perms::owner_all);
  write_file(from_ / "a.txt", "a");
  // env puts the stuck nmcli's folder first on PATH, then runs the binary with these arguments.
  ChildProcess sender(
      {{"/usr/bin/env", "PATH=" + stuck.path().string() + ":" + std::getenv("PATH"), cli_program,
        "send", "--peer", "windows", "--password", "12345678", from_ / "a.txt"},
       {}});
  ASSERT_TRUE(sender.wait_for_line("Joining hotspot "));

  sender.send_signal(SIGHUP);
  // The program ends at the limit rather than waiting for the network manager.
  EXPECT_EQ(sender.wait(), 129) << sender.output() << sender.errors();
  EXPECT_NE(sender.errors().find("skyloom-cli: Error stopping hotspot: no answer within 5 seconds"),
            std::string::npos)
      << sender.errors();
}

// A run killed in the middle of a file leaves its profile; the next start of the program removes
// it, and only it: not the profile of a transfer still running, not one it never made.
TEST_F(CliProcess, ProfileOfAKilledRunGoesAtTheNextStart) {
  write_file(from_ / "big.bin", pattern(32'000'000, 8));
  // A profile the program never made, which must survive the clean-up at start.
  network_.add_profile("Home");
  ChildProcess receiver(held_receiver());
  const std::string password = start_host(receiver);
  const std::string ssid = after(receiver.wait_for_line("Starting hotspot "), "Starting hotspot ");
  ChildProcess sender(cli({"send", "--peer", "linux", "--password", password, from_ / "big.bin"}));
  ASSERT_TRUE(sender.wait_for_line("File size: "));
  // SIGKILL leaves no chance to clean up, so there is no deletion.
  sender.send_signal(SIGKILL);
  EXPECT_EQ(sender.wait(), 128 + SIGKILL);
  EXPECT_EQ(deletions(ssid), 0);
  // Both the receiver and the sender made a profile with the hotspot's name, so it is listed twice
  // after Home.
  EXPECT_EQ(network_.profiles(), (std::vector<std::string>{"Home", ssid, ssid}));

  // Any later start cleans up first. This run then fails to connect (nothing on 40323, --wait 0)
  // and ends with 1, but only after the removal.
  ChildProcess restarted(cli({"send", "--connect", "127.0.0.1", "--port", "40323", "--wait", "0",
                              "--password", password, from_ / "big.bin"}));
  EXPECT_EQ(restarted.wait(), 1);
  EXPECT_TRUE(restarted.output().starts_with(
      "Removed the network profile " + ssid +
      " that an earlier run left behind when it ended without cleaning up\n"))
      << restarted.output();
  EXPECT_EQ(deletions(ssid), 1);
  // The receiver's transfer still runs: its profile stays until its own clean-up.
  EXPECT_EQ(network_.profiles(), (std::vector<std::string>{"Home", ssid}));

  receiver.resume_terminal_output();
  EXPECT_EQ(receiver.wait(), 1);
  // Only Home is left once the receiver has done its own clean-up.
  EXPECT_EQ(network_.profiles(), std::vector<std::string>{"Home"});
  // The state folder holds one .profile record per profile a run made. None may remain once every
  // run has ended.
  for (const auto& entry : fs::directory_iterator(network_.state_folder() / "skyloom"))
    EXPECT_NE(entry.path().extension(), ".profile") << "a record is left: " << entry.path();
}

// A killed sender ends the connection in the middle of a file: the receiver keeps what
// arrived under ".part", nothing under the final name, and says where it is.
TEST_F(CliProcess, KilledSenderLeavesThePart) {
  write_file(from_ / "big.bin", pattern(32'000'000, 6));
  // A file already in the receive folder must come through unchanged.
  write_file(to_ / "other.txt", "untouched");
  ChildProcess receiver(held_receiver());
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
  ChildProcess receiver(held_receiver());
  const std::string password = start_host(receiver);
  ChildProcess sender(cli(
      {"send", "--peer", "linux", "--password", password, from_ / "big.bin", from_ / "after.txt"}));
  ASSERT_TRUE(sender.wait_for_line("File size: "));
  // The file is cut to nothing while the sender is inside it, and the held receiver has not yet
  // read a chunk.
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
  // The byte count before " of " depends on how far the sender got, so only the announced size and
  // the kept name are checked.
  EXPECT_TRUE(line->ends_with(" of 32000000 bytes. Kept as " + name + ".part.")) << *line;
  EXPECT_TRUE(receiver.wait_for_line("Transfer incomplete: 1 of 2 files did not arrive whole"));
  for (ChildProcess* side : {&sender, &receiver})
    EXPECT_FALSE(side->wait_for_line("Transfer complete"));
  const fs::path folder = to_ / from_.path().filename();
  EXPECT_LT(fs::file_size(folder / "big.bin.part"), 32'000'000u);
  EXPECT_FALSE(fs::exists(folder / "big.bin"));
  // The next file still arrives whole after the incomplete one.
  EXPECT_EQ(read_file(folder / "after.txt"), "after");
}

// A peer that sends fewer or more bytes than it announced: the receiver keeps them under
// ".part", names both figures, takes the next file whole, and exits with status 1.
TEST_F(CliProcess, SizeMismatchFromThePeerFailsTheTransfer) {
  struct Case {
    std::uint64_t announced;
    std::string sent;
  };
  // One peer sends 1000 bytes after announcing 5000; the other sends 6 after announcing 3.
  const Case cases[] = {{5000, std::string(1000, 'f')}, {3, "abcdef"}};
  for (const auto& c : cases) {
    TempDir into;
    // A listening receiver with a fixed password. The test itself plays the sender over a plain
    // TCP socket.
    ChildProcess receiver(cli({"receive", "--listen", "--password", "correct horse", into.path()}));
    ASSERT_TRUE(receiver.wait_for_line("Waiting for connection..."));
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    // wire::port is where a receiver started without --port listens.
    socket.connect({asio::ip::address_v4::loopback(), wire::port});
    StreamPeer peer{socket};
    // After the version and the mode, the test announces a.txt with c.announced bytes but frames
    // c.sent, then announces and frames b.txt whole. Between steps it reads the receiver's reply.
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
    // Never more than was announced.
    EXPECT_EQ(read_file(into / "a.txt.part"), c.sent.substr(0, c.announced));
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
  // usage_shown is true for mistakes in the arguments themselves. Unreadable files, bad folders
  // and password problems print no usage.
  const Case cases[] = {
      {{}, {}, "a command is needed", true},
      {{"send", "--peer", "linux"}, {}, "at least one file", true},
      {{"send", "--peer", "beos", file}, {}, "unknown peer 'beos'", true},
      {{"receive", "--connect", "nowhere"}, {}, "needs an IPv4 address", true},
      {{"send", "--peer", "linux", "--password", "short", file}, {}, "at least 8", true},
      {{"send", "--peer", "linux", (from_ / "missing").string()}, {}, "cannot read", false},
      {{"receive", "--peer", "linux", file}, {}, "is not a folder", false},
      {{"receive", "--peer", "linux", (from_ / "gone" / "in").string()},
       {},
       "the receive folder '" + (from_ / "gone" / "in").string() + "' does not exist",
       false},
      {{"recieve", "--peer", "linux"}, {}, "did you mean 'receive'?", true},
      {{"send", "--peer", "linux", "--pasword", "12345678", file},
       {},
       "did you mean --password?",
       true},
      {{"send", "--peer", "linux", file}, "short\n", "Must enter password", false},
      {{"send", "--peer", "linux", file}, {}, "no password given", false},
  };
  for (const auto& c : cases) {
    ChildProcess child(cli(c.arguments, c.input));
    EXPECT_EQ(child.wait(), 2) << c.expected;
    const std::string errors = child.errors();
    EXPECT_NE(errors.find(c.expected), std::string::npos) << errors;
    // Exit 2 alone does not decide this: the expected usage text must be present or absent as each
    // case says.
    EXPECT_EQ(errors.find("Usage: skyloom-cli") != std::string::npos, c.usage_shown) << errors;
    EXPECT_EQ(child.output(), "");
  }
  // The network manager was at most asked questions: no profile was made.
  expect_only_questions();
}

TEST_F(CliProcess, InterfaceRules) {
  write_file(from_ / "f", "f");
  // A wifi-p2p device is not counted as WiFi, so the first listing has none.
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
  for (const auto& call : network_.calls())
    EXPECT_EQ(call, (std::vector<std::string>{"-t", "device"}));

  // A named interface must be in the list; the error lists what was found.
  network_.set_devices("wlan0:wifi:connected:Home\nwlan1:wifi:disconnected:\neth0:ethernet::\n");
  ChildProcess unknown(cli({"receive", "--peer", "mac", "--interface", "wlan9", to_.path()}));
  EXPECT_EQ(unknown.wait(), 2);
  // The whole of standard error is fixed: the ethernet device is left out of the list.
  EXPECT_EQ(unknown.errors(),
            "skyloom-cli: No WiFi interface 'wlan9'. WiFi interfaces found:\n  wlan0\n  wlan1\n");
  for (const auto& call : network_.calls())
    EXPECT_EQ(call, (std::vector<std::string>{"-t", "device"}));

  // One that is listed is used, even when there are several.
  network_.set_devices("wlan0:wifi:connected:Home\nwlx00c0:wifi:disconnected:\n");
  // Calls made by earlier runs are skipped from here on.
  const auto before_named = network_.calls().size();
  ChildProcess named(cli({"receive", "--peer", "mac", "--interface", "wlx00c0", to_.path()}));
  ASSERT_TRUE(named.wait_for_line("Waiting for connection..."));
  named.send_signal(SIGINT);
  EXPECT_EQ(named.wait(), 130);
  const auto calls = network_.calls();
  ASSERT_GT(calls.size(), before_named + 1);
  EXPECT_EQ(calls[before_named], (std::vector<std::string>{"-t", "device"}));
  // Finds this run's first call whose second word is "add". Its fifth and sixth words name the
  // interface.
  const auto add_call =
      std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(before_named), calls.end(),
                   [](const auto& call) { return call.size() > 1 && call[1] == "add"; });
  ASSERT_NE(add_call, calls.end());
  const std::vector<std::string>& add = *add_call;
  ASSERT_GE(add.size(), 6u);
  EXPECT_EQ((std::vector<std::string>(add.begin(), add.begin() + 2)),
            (std::vector<std::string>{"con", "add"}));
  EXPECT_EQ(add[4], "ifname");
  EXPECT_EQ(add[5], "wlx00c0");
}

TEST_F(CliProcess, MissingNmcliIsNamedWithItsPackage) {
  // PATH leads to sh and the other tools, but to no nmcli.
  const TempDir tools;
  // The new PATH holds only this link, so nmcli cannot be found.
  fs::create_symlink("/bin/sh", tools / "sh");
  for (const auto& arguments :
       {std::vector<std::string>{"receive", "--peer", "mac", to_.path()},
        std::vector<std::string>{"send", "--peer", "linux", "--interface", "wlan0", "a"}}) {
    std::vector<std::string> command = {"/usr/bin/env", "PATH=" + tools.path().string(),
                                        cli_program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // env gives the binary the PATH without nmcli.
    ChildProcess child({command, {}});
    EXPECT_EQ(child.wait(), 2);
    const std::string errors = child.errors();
    EXPECT_TRUE(
        errors.starts_with("skyloom-cli: nmcli, NetworkManager's command-line tool, was "
                           "not found"))
        << errors;
    EXPECT_NE(errors.find("Install the network-manager package"), std::string::npos) << errors;
    EXPECT_EQ(child.output(), "");
  }
}

// Each thing doctor finds, produced by the fake nmcli, ufw and firewall-cmd: the line that names
// it with its fix, and whether it stops a transfer.
TEST_F(CliProcess, DoctorNamesEachFindingWithItsFix) {
  // fakes_folder()/firewall holds the fake ufw and firewall-cmd and goes first on PATH.
  const fs::path firewall = fakes_folder() / "firewall";
  // Files in this folder switch the fakes' behaviours; each case writes the ones it needs.
  const fs::path state = network_.folder();
  const std::string wifi = "wlan0:wifi:disconnected:\neth0:ethernet:connected:Wired\n";
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::vector<std::string> options;
    std::string line;  // a line of the output, whole
    int exit_status;
  };
  const std::string ufw_deny =
      "Status: active\nLogging: on (low)\nDefault: deny (incoming), allow (outgoing)\n\n"
      "To                         Action      From\n--                         ------      ----\n"
      "22/tcp                     ALLOW IN    Anywhere\n";
  const Case cases[] = {
      {"all well", [] {}, {}, "Nothing found that stops a transfer", 0},
      {"NetworkManager stopped",
       [&] { write_file(state / "stopped", ""); },
       {},
       "NetworkManager is not running (Error: NetworkManager is not running.). Fix: sudo "
       "systemctl enable --now NetworkManager",
       1},
      {"unmanaged",
       [&] { network_.set_devices("wlan0:wifi:unmanaged:\n"); },
       {},
       "NetworkManager does not manage wlan0. Fix: nmcli device set wlan0 managed yes",
       1},
      {"radio off",
       [&] { network_.set_devices("wlan0:wifi:unavailable:\n"); },
       {},
       "wlan0 is unavailable: its radio is switched off. Fix: nmcli radio wifi on (and rfkill "
       "unblock wifi for a hardware switch)",
       1},
      {"not WiFi",
       [] {},
       {"--interface", "eth0"},
       "eth0 is not a WiFi device (it is ethernet). Fix: Choose a WiFi device instead: wlan0",
       1},
      {"no such device",
       [] {},
       {"--interface", "wlan9"},
       "There is no network device wlan9. Fix: Choose a WiFi device instead: wlan0",
       1},
      {"no WiFi at all",
       [&] { network_.set_devices("eth0:ethernet:connected:Wired\n"); },
       {},
       "No WiFi device found. Fix: Plug in a WiFi adapter (see: nmcli device)",
       1},
      {"no access point",
       [&] { write_file(state / "no-ap", "wlan0\n"); },
       {},
       "wlan0 cannot be an access point, so this machine cannot make the hotspot. Fix: use a "
       "WiFi adapter whose driver supports AP mode (iw list shows AP under \"Supported "
       "interface modes\"), or let the other device make the hotspot",
       1},
      {"may not add",
       [&] {
         write_file(state / "permissions",
                    "org.freedesktop.NetworkManager.settings.modify.system:no\n"
                    "org.freedesktop.NetworkManager.network-control:yes\n");
       },
       {},
       "This user may not add NetworkManager connections. Fix: run Skyloom as a user that "
       "NetworkManager's polkit rules allow (on Debian: sudo usermod -aG netdev $USER, then log "
       "in again)",
       1},
      {"asks for a password",
       [&] {
         write_file(state / "permissions",
                    "org.freedesktop.NetworkManager.settings.modify.system:auth\n"
                    "org.freedesktop.NetworkManager.network-control:auth\n");
       },
       {},
       "Nothing found that stops a transfer",
       0},
      {"ufw drops the port",
       [&] { write_file(state / "ufw-status", ufw_deny); },
       {"--interface", "wlan0"},
       "ufw does not let port 3290 in on wlan0. Fix: sudo ufw allow in on wlan0 to any port 3290 "
       "proto tcp",
       1},
      {"ufw lets it in on the device",
       [&] {
         write_file(state / "ufw-status", ufw_deny + "3290/tcp on wlan0   ALLOW IN    Anywhere\n");
       },
       {"--interface", "wlan0"},
       "Nothing found that stops a transfer",
       0},
      {"ufw lets it in on another device only",
       [&] {
         write_file(state / "ufw-status", ufw_deny + "3290/tcp on eth0    ALLOW IN    Anywhere\n");
       },
       {"--interface", "wlan0", "--port", "3290"},
       "ufw does not let port 3290 in on wlan0. Fix: sudo ufw allow in on wlan0 to any port 3290 "
       "proto tcp",
       1},
      {"ufw needs root",
       [&] { write_file(state / "ufw-needs-root", ""); },
       {},
       "Could not ask ufw whether it lets port 3290 in (ERROR: You need to be root to run this "
       "script). Fix: sudo ufw status verbose",
       0},
      {"firewalld drops the port",
       [&] { write_file(state / "firewalld-state", "running"); },
       {"--port", "4000"},
       "firewalld (zone public) does not let port 4000 in. Fix: sudo firewall-cmd --zone=public "
       "--add-port=4000/tcp (and again with --permanent to keep it)",
       1},
      {"firewalld lets it in",
       [&] {
         write_file(state / "firewalld-state", "running");
         write_file(state / "firewalld-ports", "3290/tcp\n");
       },
       {},
       "Nothing found that stops a transfer",
       0},
      {"folder is a file",
       [&] { write_file(to_ / "file", ""); },
       {(to_ / "file").string()},
       "The receive folder " + (to_ / "file").string() +
           " is not a folder. Fix: choose another folder, or make this one writable (chmod u+w)",
       1},
  };
  for (const auto& c : cases) {
    // Every switch file is removed before each case, so none carries over from the case before.
    for (const char* file : {"stopped", "no-ap", "permissions", "ufw-status", "ufw-needs-root",
                             "firewalld-state", "firewalld-ports"}) {
      fs::remove(state / file);
    }
    network_.set_devices(wifi);
    // Each case's setup writes its own switches after the reset, on top of the WiFi listing.
    c.setup();
    std::vector<std::string> arguments = {"/usr/bin/env",
                                          "PATH=" + firewall.string() + ":" + std::getenv("PATH"),
                                          cli_program, "doctor"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // The receive folder is added unless the case's last option already names one, as "folder is a
    // file" does.
    if (c.options.empty() || c.options.back().find('/') == std::string::npos)
      arguments.push_back(to_.path());
    ChildProcess doctor({arguments, {}});
    EXPECT_EQ(doctor.wait(), c.exit_status) << c.name << "\n" << doctor.output();
    const std::string output = doctor.output();
    // The leading "\n" lets a line at the very start of the output match as a whole line too.
    EXPECT_NE(("\n" + output).find("\n" + c.line + "\n"), std::string::npos) << c.name << "\n"
                                                                             << output;
    // A clean report also names the receive folder as writable.
    if (c.exit_status == 0 && c.line.starts_with("Nothing")) {
      EXPECT_NE(output.find("The receive folder " + to_.path().string() + " is writable, "),
                std::string::npos)
          << output;
    }
  }
  expect_only_questions();
}

TEST_F(CliProcess, DoctorWithoutNmcliAndInJson) {
  // A port another program holds, and no nmcli at all: both stop a transfer.
  asio::io_context context;
  // 3290 is held on every address, so doctor finds the default port busy.
  asio::ip::tcp::acceptor holder(context, {asio::ip::address_v4::any(), 3290});
  ChildProcess doctor(
      {{"/usr/bin/env", "PATH=/nonexistent", cli_program, "doctor", "--json", to_.path()}, {}});
  EXPECT_EQ(doctor.wait(), 1);
  const auto objects = json_lines(doctor.output());
  // Four objects: the two blocking findings, one note and the outcome.
  ASSERT_EQ(objects.size(), 4u) << doctor.output();
  EXPECT_EQ(objects[0].at("event"), "finding");
  EXPECT_EQ(objects[0].at("severity"), "blocks");
  EXPECT_EQ(objects[0].at("problem"),
            "nmcli, NetworkManager's command-line tool, is not installed: no hotspot can be made "
            "or joined");
  EXPECT_EQ(objects[0].at("fix"), "sudo apt install network-manager");
  EXPECT_EQ(objects[1].at("problem"), "Port 3290 is already in use by another program");
  EXPECT_EQ(objects[2].at("severity"), "note");
  EXPECT_EQ(objects[3].at("event"), "outcome");
  EXPECT_EQ(objects[3].at("result"), "failed");
  EXPECT_EQ(objects[3].at("exit_status"), 1);
  // The outcome's message counts the blocking findings; the note is not among them.
  EXPECT_EQ(objects[3].at("message"), "2 findings stop a transfer");
}

// Before a transfer the same checks run, and one that blocks stops it before any profile.
TEST_F(CliProcess, APreflightFindingStopsTheTransferBeforeAnyProfile) {
  network_.set_devices("wlan0:wifi:unmanaged:\n");
  ChildProcess child(cli({"receive", "--peer", "android", to_.path()}));
  EXPECT_EQ(child.wait(), 2);
  // The same line doctor prints, prefixed with the program's name, and exit status 2.
  EXPECT_EQ(child.errors(),
            "skyloom-cli: NetworkManager does not manage wlan0. Fix: nmcli device set wlan0 "
            "managed yes\n");
  // No password was shown: the run stopped before a hotspot was made.
  EXPECT_EQ(child.output().find("Password"), std::string::npos) << child.output();
  expect_only_questions();
}

TEST_F(CliProcess, HelpDocumentsEveryOption) {
  ChildProcess help(cli({"--help"}));
  EXPECT_EQ(help.wait(), 0);
  const std::string text = help.output();
  for (const char* option :
       {"send", "receive", "doctor", "--peer", "--interface", "--password", "--listen", "--connect",
        "--port", "--wait", "--protocol", "--help", "--version", "EXIT STATUS", "SIGINT"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  // -h is the short usage: a screenful that points to the manual.
  ChildProcess usage(cli({"-h"}));
  EXPECT_EQ(usage.wait(), 0);
  const std::string brief = usage.output();
  EXPECT_TRUE(brief.starts_with("Usage: skyloom-cli")) << brief;
  EXPECT_NE(brief.find("--port N"), std::string::npos) << brief;
  // The short usage must stay under 24 lines and leave out the manual's EXIT STATUS section.
  EXPECT_LT(std::count(brief.begin(), brief.end(), '\n'), 24) << brief;
  EXPECT_EQ(brief.find("EXIT STATUS"), std::string::npos);
}

}  // namespace
}  // namespace skyloom::testing
