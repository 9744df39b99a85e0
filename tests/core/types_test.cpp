#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "transfer/transfer.hpp"
#include "transfer/types.hpp"

namespace skyloom {
namespace {

using nlohmann::json;

TEST(PeerFromText, KnownTextsInOrder) {
  const std::pair<const char*, Peer> cases[] = {{"android", Peer::Android},
                                                {"ios", Peer::IOS},
                                                {"linux", Peer::Linux},
                                                {"mac", Peer::Mac},
                                                {"windows", Peer::Windows}};
  for (const auto& [text, peer] : cases)
    EXPECT_EQ(peer_from_text(text), peer) << text;
}

TEST(PeerFromText, UnknownTextIsAProgrammingErrorNamingTheText) {
  for (const std::string text : {"Android", "macos", "", "linux "}) {
    try {
      (void)peer_from_text(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const ProgrammingError& e) {
      EXPECT_EQ(std::string(e.what()), "Bad peer: " + text);
    }
  }
}

TEST(WiFiInterfaceJson, ReadsAnArrayOfTwoStrings) {
  auto read = wifi_interface_from_json(json::array({"wlan0", ""}));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (WiFiInterface{"wlan0", ""}));
  EXPECT_EQ(to_json_value(*read), json::array({"wlan0", ""}));
  EXPECT_EQ(json(WiFiInterface{"wlp2s0", "x"}).dump(), R"(["wlp2s0","x"])");
}

TEST(WiFiInterfaceJson, RejectsEverythingElseNamingTheExpectedType) {
  const json cases[] = {
      json::array({"wlan0"}),
      json::array({"wlan0", "", ""}),
      json::array(),
      json::array({"wlan0", 1}),
      json::array({nullptr, ""}),
      json("wlan0"),
      json::object({{"name", "wlan0"}, {"id", ""}}),
      json(nullptr),
  };
  for (const auto& value : cases) {
    auto read = wifi_interface_from_json(value);
    ASSERT_FALSE(read) << value.dump();
    EXPECT_NE(read.error().message.find("tuple struct WiFiInterface"), std::string::npos)
        << read.error().message;
    EXPECT_THROW((void)value.get<WiFiInterface>(), std::invalid_argument) << value.dump();
  }
}

TEST(TransferState, StartsEmptyWithIndependentCells) {
  Transfer transfer;
  EXPECT_FALSE(transfer.hotspot->value);
  EXPECT_FALSE(transfer.ssid->value);
  EXPECT_FALSE(transfer.task.value);
  // The task holds its own references to the same cells.
  SsidCell shared = transfer.ssid;
  shared->value = "skyloom_0aff";
  EXPECT_EQ(transfer.ssid->value, "skyloom_0aff");
}

TEST(ModeAndResource, RolesAndDirections) {
  EXPECT_TRUE(is_send(Mode{Send{{"/a"}}}));
  EXPECT_FALSE(is_send(Mode{Receive{"/r"}}));
  EXPECT_TRUE(is_joined(PeerResource{Joined{"10.42.0.1"}}));
  EXPECT_FALSE(is_joined(PeerResource{Hosted{}}));
}

}  // namespace
}  // namespace skyloom
