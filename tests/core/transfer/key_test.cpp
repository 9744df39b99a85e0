/*
 * Checks that derive_ssid names a network from the first two key bytes in lowercase hex with
 * leading zeros kept, also for a key from derive_key.
 */
#include <gtest/gtest.h>

#include "transfer/run.hpp"

namespace skyloom {
namespace {

TEST(KeyAndSsid, DerivedFromThePassword) {
  // SHA-256("abc") begins ba 78.
  EXPECT_EQ(derive_ssid(derive_key("abc").value()), "skyloom_ba78");
  wire::Key key{};
  key[0] = 0x0a;
  key[1] = 0xff;
  EXPECT_EQ(derive_ssid(key), "skyloom_0aff");
  key[0] = 0x00;
  key[1] = 0x0f;
  EXPECT_EQ(derive_ssid(key), "skyloom_000f");
}

}  // namespace
}  // namespace skyloom
