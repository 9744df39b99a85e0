/*
 * Checks that a WiFiInterface reads only from a JSON array of exactly two strings and is written
 * back as the same array.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/json_shapes.hpp"

namespace skyloom {
namespace {

using nlohmann::json;

TEST(WiFiInterfaceJson, ReadsAnArrayOfTwoStrings) {
  // An empty second string still counts as a string and is accepted.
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
  // Every rejected value must give an error naming the expected shape, tuple struct WiFiInterface.
  for (const auto& value : cases) {
    auto read = wifi_interface_from_json(value);
    ASSERT_FALSE(read) << value.dump();
    EXPECT_NE(read.error().message.find("tuple struct WiFiInterface"), std::string::npos)
        << read.error().message;
  }
}

}  // namespace
}  // namespace skyloom
