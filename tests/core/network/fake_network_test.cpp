// The fake nmcli is shared by whole-transfer tests, where two engines call it at once.
#include <gtest/gtest.h>

#include <thread>

#include "network/hotspot.hpp"
#include "support/fake_network.hpp"

namespace skyloom::network {
namespace {

using testing::FakeNetwork;

TEST(FakeNetwork, TwoEnginesAtOnceGetEveryCallRecordedAndOneProfileEach) {
  FakeNetwork fake;
  Status host;
  Status guest;
  // Start and join run on two threads against one fake at once. The 13 recorded calls are the nine
  // of start plus the four of join.
  std::thread a([&] { host = start_hotspot("skyloom_ab12", "password", "wlan0"); });
  std::thread b([&] { guest = join_hotspot("skyloom_ab12", "password", "wlan1"); });
  a.join();
  b.join();
  ASSERT_TRUE(host) << host.error().message;
  ASSERT_TRUE(guest) << guest.error().message;
  EXPECT_EQ(fake.calls().size(), 13u);

  // Both threads made a profile named with the same SSID, so two deletions succeed and the third
  // finds none left.
  EXPECT_TRUE(stop_hotspot("skyloom_ab12"));
  EXPECT_TRUE(stop_hotspot("skyloom_ab12"));
  const auto third = stop_hotspot("skyloom_ab12");
  EXPECT_FALSE(third);
}

TEST(FakeNetwork, FailsEveryCallThatMatchesAPattern) {
  FakeNetwork fake;
  // The pattern matches every "con up" call, so both joins fail at their last command. Each join
  // still records all four calls, eight in all.
  fake.fail_matching("con up *", {"Error: no radio.\n", 4});
  const auto first = join_hotspot("one", "password", "wlan0");
  const auto second = join_hotspot("two", "password", "wlan0");
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Error joining hotspot: Error: no radio.\n");
  EXPECT_EQ(fake.calls().size(), 8u);
}

}  // namespace
}  // namespace skyloom::network
