// The hotspot commands against the real NetworkManager daemon, run in a sandbox (nm-sandbox)
// that has no radio and cannot reach the machine's own network configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "network/hotspot.hpp"
#include "nm/real_network_manager.hpp"
#include "utils/run_command.hpp"

namespace skyloom::network {
namespace {

const std::string kSsid = "skyloom_ab12";
// Blanks, quotes and shell characters reach the daemon unchanged: no shell is involved.
const std::string kPassword = R"(pa ss; $(x) "q" `y` 'z')";

class RealNetworkManager : public testing::NetworkManagerSandbox {
 protected:
  // One stored setting of the profile, as the daemon reports it (secrets included).
  static std::optional<std::string> setting(const std::string& field) {
    auto out = utils::run_command(
        "nmcli", std::vector<std::string>{"-s", "-g", field, "connection", "show", kSsid});
    if (!out || !out->success())
      return std::nullopt;
    return unescape(out->stdout_bytes);
  }

  // "-g" output: one line, with ':' and '\' escaped by a backslash.
  static std::string unescape(const std::string& text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        value += text[++i];
      } else if (text[i] != '\n') {
        value += text[i];
      }
    }
    return value;
  }

  static void expect_settings(const std::map<std::string, std::string>& expected) {
    for (const auto& [field, value] : expected) {
      // Secrets come back through a separate request that nmcli drops without a word when the
      // daemon is slow to answer (seen on a loaded machine), so a read is repeated a few times
      // before it counts as wrong.
      auto got = setting(field);
      for (int attempt = 0; attempt < 20 && got != value; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got = setting(field);
      }
      EXPECT_EQ(got, value) << field;
    }
  }

  // The profile is deleted once; a second deletion reports the daemon's own error.
  static void expect_stop_deletes_once() {
    std::string printed;
    const auto first = stop_hotspot(kSsid, [&printed](std::string_view text) { printed += text; });
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(printed.starts_with("Stop hotspot output: Connection '" + kSsid + "'")) << printed;
    EXPECT_EQ(setting("connection.id"), std::nullopt);

    const auto second = stop_hotspot(kSsid);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().message.starts_with("Error: unknown connection '" + kSsid + "'."))
        << second.error().message;
  }
};

// Without a radio only the activation can fail, and only for lack of a device.
constexpr std::string_view kNoDevice =
    "Error: Connection activation failed: No suitable device found";

TEST_F(RealNetworkManager, StartHotspotStoresTheAccessPointProfile) {
  const auto started = start_hotspot(kSsid, kPassword, "wlan0");
  ASSERT_FALSE(started);
  EXPECT_TRUE(
      started.error().message.starts_with("Could not start hotspot: " + std::string(kNoDevice)))
      << started.error().message;

  expect_settings({
      {"connection.id", kSsid},
      {"connection.type", "802-11-wireless"},
      {"connection.interface-name", "wlan0"},
      {"connection.autoconnect", "yes"},
      {"802-11-wireless.ssid", kSsid},
      {"802-11-wireless.mode", "ap"},
      {"ipv4.method", "shared"},
      {"802-11-wireless-security.key-mgmt", "wpa-psk"},
      {"802-11-wireless-security.pmf", "1"},  // the daemon shows "disable" as its number
      {"802-11-wireless-security.pairwise", "ccmp"},
      {"802-11-wireless-security.group", "ccmp"},
      {"802-11-wireless-security.proto", "rsn"},
      {"802-11-wireless-security.psk", kPassword},
  });
  expect_stop_deletes_once();
}

TEST_F(RealNetworkManager, JoinHotspotStoresTheClientProfile) {
  const auto joined = join_hotspot(kSsid, kPassword, "wlan0");
  ASSERT_FALSE(joined);
  EXPECT_TRUE(
      joined.error().message.starts_with("Error joining hotspot: " + std::string(kNoDevice)))
      << joined.error().message;

  expect_settings({
      {"connection.id", kSsid},
      {"connection.type", "802-11-wireless"},
      {"connection.interface-name", "wlan0"},
      {"connection.autoconnect", "yes"},
      {"802-11-wireless.ssid", kSsid},
      {"802-11-wireless.mode", "infrastructure"},  // not set: the daemon's client default
      {"802-11-wireless-security.key-mgmt", "wpa-psk"},
      {"802-11-wireless-security.psk", kPassword},
  });
  expect_stop_deletes_once();
}

}  // namespace
}  // namespace skyloom::network
