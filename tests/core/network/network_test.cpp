/*
 * Checks how the Wi-Fi device listing and the gateway lookup read the output of the tools they
 * run. Each test uses a FakeNetwork that serves scripted output and records the arguments it was
 * called with. get_wifi_interfaces should ask for the terse device listing once and keep only
 * devices whose type field is exactly "wifi". find_gateway should pick out the gateway field of up
 * gateway routes on the named interface. The last test takes the tools off PATH and checks that
 * the operating system's error reaches the caller unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "network/gateway.hpp"
#include "network/interfaces.hpp"
#include "support/fake_network.hpp"

namespace skyloom::network {
namespace {

using testing::FakeNetwork;

// Fields are colon-separated as name:type:state:connection. CRLF line ends are read like LF, and a
// last line with no newline or trailing fields still counts. The type must match exactly, so
// "Wifi", "wifi ", " wifi" and "wifi-p2p" are all dropped. The second member of WiFiInterface is
// empty in every expected result.
TEST(GetWifiInterfaces, KeepsOnlyDevicesOfTypeExactlyWifi) {
  const std::vector<WiFiInterface> wlan0 = {{"wlan0", ""}};
  const std::pair<std::string, std::vector<WiFiInterface>> cases[] = {
      {"wlan0:wifi:connected:Home\neth0:ethernet:unavailable:\np2p-dev-wlan0:wifi-p2p:disconnected:"
       "\n",
       wlan0},
      {"wlan0:wifi:connected:Home\r\neth0:ethernet:unavailable:\r\n"
       "p2p-dev-wlan0:wifi-p2p:disconnected:\r\n",
       wlan0},
      {"", {}},
      {"\n", {}},
      {"lo:loopback:unmanaged:\n", {}},
      // A line without a type is skipped and the listing goes on.
      {"garbage\n\nwlan0:wifi:disconnected:\n", wlan0},
      {"wlan0:wifi", wlan0},
      {"wlan0:Wifi:x:\nwlan1:wifi :x:\nwlan2: wifi:x:\n", {}},
      {"wlp2s0:wifi:connected:Home\nwlx00c0:wifi:disconnected:\n",
       {{"wlp2s0", ""}, {"wlx00c0", ""}}},
  };
  for (const auto& [listing, expected] : cases) {
    FakeNetwork fake;
    fake.set_devices(listing);
    const auto result = get_wifi_interfaces();
    ASSERT_TRUE(result) << listing;
    EXPECT_EQ(*result, expected) << listing;
    // Whatever the listing holds, each lookup runs the tool exactly once, with these two
    // arguments.
    EXPECT_EQ(fake.calls(), (std::vector<std::vector<std::string>>{{"-t", "device"}}));
  }
}

// The first two runs are made to fail: the first prints only an error line, the second also prints
// a Wi-Fi line. Neither becomes an error, because the result is read from what was printed.
TEST(GetWifiInterfaces, ReadsWhatAFailingNmcliPrintedWithoutAnError) {
  FakeNetwork fake;
  fake.fail_run(1, {"Error: NetworkManager is not running.\n", 8});
  fake.fail_run(2, {"Error: something\n", 1, "wlan0:wifi:unavailable:\n"});
  const auto nothing = get_wifi_interfaces();
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_TRUE(nothing->empty());
  const auto listed = get_wifi_interfaces();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, (std::vector<WiFiInterface>{{"wlan0", ""}}));
}

// Prepended to each case's routes so the fake's output reads as a whole kernel routing table.
constexpr std::string_view kRouteHeader =
    "Kernel IP routing table\n"
    "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n";

// Only lines carrying UG and containing the interface name count, and the name matches as a
// substring, so "wlan" finds wlan0. Several gateways come back joined by newlines with the outer
// white space trimmed. An empty name and an option-like name both find nothing.
TEST(FindGateway, ReturnsTheTrimmedGatewaysOfUpGatewayRoutesOnTheInterface) {
  struct Case {
    const char* name;
    std::string interface;
    std::string routes;
    std::string gateway;
  };
  const Case cases[] = {
      {"one route", "wlan0",
       "0.0.0.0         10.42.0.1       0.0.0.0         UG    600    0        0 wlan0\n"
       "10.42.0.0       0.0.0.0         255.255.255.0   U     600    0        0 wlan0\n"
       "0.0.0.0         192.168.1.1     0.0.0.0         UG    100    0        0 eth0\n",
       "10.42.0.1"},
      {"no gateway route yet", "wlan0",
       "10.42.0.0       0.0.0.0         255.255.255.0   U     600    0        0 wlan0\n", ""},
      {"no routing table", "wlan0", "", ""},
      {"several routes keep their inner line breaks", "wlan0",
       "0.0.0.0         10.42.0.1       0.0.0.0         UG    600    0        0 wlan0\n"
       "10.0.0.0        10.42.0.254     255.0.0.0       UG    600    0        0 wlan0\n",
       "10.42.0.1\n10.42.0.254"},
      // awk prints an empty second field, and a no-break space, as the gateway: white space only.
      {"only white space", "wlan0", "wlan0UG\nwlan0UG \xC2\xA0\n", ""},
      {"a name inside another name matches it", "wlan",
       "0.0.0.0         10.42.0.1       0.0.0.0         UG    600    0        0 wlan0\n",
       "10.42.0.1"},
      {"no name matches no route", "",
       "0.0.0.0         10.42.0.1       0.0.0.0         UG    600    0        0 wlan0\n", ""},
      {"a name that looks like an option is still the pattern", "-e10.42",
       "0.0.0.0         10.42.0.1       0.0.0.0         UG    600    0        0 wlan0\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetwork fake;
    // For the "no routing table" case the fake is given no table at all, and the lookup must still
    // succeed with an empty gateway.
    if (!c.routes.empty())
      fake.set_routes(std::string(kRouteHeader) + c.routes);
    const auto gateway = find_gateway(c.interface);
    ASSERT_TRUE(gateway) << gateway.error().message;
    EXPECT_EQ(*gateway, c.gateway);
  }
}

// Each name holds shell syntax that would create the mark file if a shell ran it. Every lookup
// must still succeed without the file appearing.
TEST(FindGateway, AnInterfaceNameCannotChangeWhatTheShellRuns) {
  FakeNetwork fake;
  const auto mark = fake.folder() / "pwned";
  const std::string names[] = {
      "wlan0; touch " + mark.string(),          "wlan0 && touch " + mark.string(),
      "$(touch " + mark.string() + ")",         "`touch " + mark.string() + "`",
      "wlan0' | touch " + mark.string() + " #", "wlan0\" | touch " + mark.string() + " #",
      "wlan0\ntouch " + mark.string(),
  };
  fake.set_routes(
      std::string(kRouteHeader) +
      "0.0.0.0         10.42.0.1       0.0.0.0         UG    600    0        0 wlan0\n");
  for (const auto& name : names) {
    const auto gateway = find_gateway(name);
    ASSERT_TRUE(gateway) << name;
    EXPECT_FALSE(std::filesystem::exists(mark)) << name;
  }
}

// PATH without the tools: the operating system's error is passed on unchanged.
TEST(NetworkTools, AMissingProgramGivesTheOperatingSystemError) {
  FakeNetwork fake;
  // PATH is restored before any assertion, so a failing ASSERT cannot leave it pointing at the
  // fake's folder for later tests.
  const auto old_path = std::string(::getenv("PATH"));
  ::setenv("PATH", fake.folder().c_str(), 1);
  const auto interfaces = get_wifi_interfaces();
  const auto gateway = find_gateway("wlan0");
  ::setenv("PATH", old_path.c_str(), 1);

  // ENOENT is what starting a program that cannot be found gives, and both functions must report
  // its text as it is.
  const auto enoent = std::error_code(ENOENT, std::system_category()).message();
  ASSERT_FALSE(interfaces);
  EXPECT_EQ(interfaces.error().message, enoent);
  ASSERT_FALSE(gateway);
  EXPECT_EQ(gateway.error().message, enoent);
}

}  // namespace
}  // namespace skyloom::network
