/*
 * Checks the hotspot commands against FakeNetwork, which records each nmcli argument list and can
 * fail a chosen run or any run matching a pattern. The tests pin which peer and direction host,
 * and the exact command sequences of start and join. They also check that a failure stops at the
 * failing command and reports only the tool's stderr behind a prefix. A missing nmcli yields the
 * system error text, and stop_hotspot deletes the profile once, then fails.
 */
#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include "network/hotspot.hpp"
#include "support/fake_network.hpp"

namespace skyloom::network {
namespace {

using testing::FakeFailure;
using testing::FakeNetwork;
using Calls = std::vector<std::vector<std::string>>;

const std::string kSsid = "skyloom_ab12";
// The password holds spaces, quotes and shell symbols. The expected calls carry it as one
// unchanged argument, so any shell quoting or word splitting would show up as a mismatch.
const std::string kPassword = R"(pa ss; $(touch x) `y` "q" 'z' * \ |)";

// The sink appends each text to out, which it captures by reference, so the string must outlive
// the sink.
LogSink log_into(std::string& out) {
  return [&out](std::string_view text) { out += text; };
}

TEST(IsHosting, FollowsThePeerAndTheDirection) {
  const Mode send = Send{{"a.txt"}};
  const Mode receive = Receive{"/tmp"};
  struct Case {
    Peer peer;
    bool when_sending;
    bool when_receiving;
  };
  // Windows never hosts, Linux hosts only when receiving, and Android, iOS and Mac host in both
  // directions.
  const Case cases[] = {
      {Peer::Android, true, true}, {Peer::IOS, true, true},       {Peer::Linux, false, true},
      {Peer::Mac, true, true},     {Peer::Windows, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hosting(c.peer, send), c.when_sending) << static_cast<int>(c.peer);
    EXPECT_EQ(is_hosting(c.peer, receive), c.when_receiving) << static_cast<int>(c.peer);
  }
}

TEST(StartHotspot, RunsTheNineCommandsInOrder) {
  FakeNetwork fake;
  const auto started = start_hotspot(kSsid, kPassword, "wlan0");
  ASSERT_TRUE(started) << started.error().message;
  // The profile is created first and then set to access-point mode with shared IPv4. The security
  // settings and the password follow, and only then is the profile brought up.
  const Calls expected = {
      {"con", "add", "type", "wifi", "ifname", "wlan0", "con-name", kSsid, "autoconnect", "yes",
       "ssid", kSsid},
      {"con", "modify", kSsid, "802-11-wireless.mode", "ap", "ipv4.method", "shared"},
      {"con", "modify", kSsid, "wifi-sec.key-mgmt", "wpa-psk"},
      {"con", "modify", kSsid, "wifi-sec.pmf", "disable"},
      {"con", "modify", kSsid, "wifi-sec.pairwise", "ccmp"},
      {"con", "modify", kSsid, "wifi-sec.group", "ccmp"},
      {"con", "modify", kSsid, "wifi-sec.proto", "rsn"},
      {"con", "modify", kSsid, "wifi-sec.psk", kPassword},
      {"con", "up", kSsid},
  };
  EXPECT_EQ(fake.calls(), expected);
}

TEST(JoinHotspot, RunsTheFourCommandsInOrder) {
  FakeNetwork fake;
  const auto joined = join_hotspot(kSsid, kPassword, "wlp2s0");
  ASSERT_TRUE(joined) << joined.error().message;
  // Joining sets only key management and the password before bringing the profile up; there is no
  // access-point mode.
  const Calls expected = {
      {"con", "add", "type", "wifi", "ifname", "wlp2s0", "con-name", kSsid, "autoconnect", "yes",
       "ssid", kSsid},
      {"con", "modify", kSsid, "wifi-sec.key-mgmt", "wpa-psk"},
      {"con", "modify", kSsid, "wifi-sec.psk", kPassword},
      {"con", "up", kSsid},
  };
  EXPECT_EQ(fake.calls(), expected);
}

using HotspotCommand =
    std::function<Status(const std::string&, const std::string&, const std::string&)>;

TEST(HotspotCommands, StopAtTheFirstFailureWithTheToolsStderr) {
  struct Case {
    const char* name;
    HotspotCommand command;
    int failing_run;
    FakeFailure failure;
    std::string message;
  };
  // Each message is the prefix plus the tool's stderr. Text on stdout is ignored, and an empty
  // stderr leaves only the prefix. An invalid byte such as 0xFF becomes the replacement character
  // U+FFFD (EF BF BD).
  const Case cases[] = {
      {"start, run 3",
       start_hotspot,
       3,
       {"Error: failed to modify.\n", 2},
       "Could not start hotspot: Error: failed to modify.\n"},
      {"start, run 3, empty stderr", start_hotspot, 3, {"", 1}, "Could not start hotspot: "},
      {"start, reason on stdout only",
       start_hotspot,
       3,
       {"", 1, "Error: on stdout\n"},
       "Could not start hotspot: "},
      {"start, invalid UTF-8",
       start_hotspot,
       3,
       {"bad \xFF byte", 1},
       "Could not start hotspot: bad \xEF\xBF\xBD byte"},
      {"start, activation",
       start_hotspot,
       9,
       {"Error: Connection activation failed: No suitable device found.\n", 4},
       "Could not start hotspot: Error: Connection activation failed: No suitable device found.\n"},
      {"join, run 3",
       join_hotspot,
       3,
       {"Error: invalid psk.\n", 2},
       "Error joining hotspot: Error: invalid psk.\n"},
      {"join, run 1, empty stderr", join_hotspot, 1, {"", 1}, "Error joining hotspot: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetwork fake;
    fake.fail_run(c.failing_run, c.failure);
    const auto result = c.command(kSsid, kPassword, "wlan0");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    // The call count equals the failing run's number: the failing run is recorded and nothing
    // after it runs.
    EXPECT_EQ(fake.calls().size(), static_cast<std::size_t>(c.failing_run));
  }
}

TEST(HotspotCommands, AMissingNmcliGivesTheOperatingSystemError) {
  FakeNetwork fake;
  // PATH is pointed at the fake's folder so nmcli is not found. It is restored before any
  // assertion, so an ASSERT that returns early cannot leave PATH changed.
  const auto old_path = std::string(::getenv("PATH"));
  ::setenv("PATH", fake.folder().c_str(), 1);
  const auto started = start_hotspot(kSsid, kPassword, "wlan0");
  const auto joined = join_hotspot(kSsid, kPassword, "wlan0");
  const auto stopped = stop_hotspot(kSsid);
  ::setenv("PATH", old_path.c_str(), 1);

  // All three functions report the plain system message for ENOENT, with none of the prefixes used
  // when the tool itself fails.
  const auto enoent = std::error_code(ENOENT, std::system_category()).message();
  for (const auto& result : {started, joined, stopped}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, enoent);
  }
}

// With no SSID there is nothing to stop: the call succeeds without running nmcli or logging
// anything.
TEST(StopHotspot, WithoutAnSsidRunsNothing) {
  FakeNetwork fake;
  std::string replies;
  const auto stopped = stop_hotspot(std::nullopt, log_into(replies));
  EXPECT_EQ(replies, "");
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(fake.calls().empty());
}

TEST(StopHotspot, DeletesTheProfilePrintsTheReplyAndFailsTheSecondTime) {
  FakeNetwork fake;
  ASSERT_TRUE(join_hotspot(kSsid, kPassword, "wlan0"));

  std::string replies;
  const auto first = stop_hotspot(kSsid, log_into(replies));
  // A successful stop logs "Stop hotspot output: " followed by the tool's stdout and one extra
  // line break.
  EXPECT_EQ(replies, "Stop hotspot output: Connection '" + kSsid +
                         "' (00000000-0000-4000-8000-000000000001) successfully deleted.\n\n");
  ASSERT_TRUE(first) << first.error().message;
  // Deletion uses the long form "connection delete" rather than "con".
  EXPECT_EQ(fake.calls().back(), (std::vector<std::string>{"connection", "delete", kSsid}));

  // The error is the tool's stderr alone: the callers put their own context in front.
  replies.clear();
  const auto second = stop_hotspot(kSsid, log_into(replies));
  EXPECT_EQ(replies, "");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Error: unknown connection '" + kSsid +
                                        "'.\nError: cannot delete unknown connection(s): '" +
                                        kSsid + "'.\n");

  // A profile that was never added at all fails the same way.
  const auto never = stop_hotspot(std::string("never-added"));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().message,
            "Error: unknown connection 'never-added'.\nError: cannot delete unknown "
            "connection(s): 'never-added'.\n");
}

}  // namespace
}  // namespace skyloom::network
