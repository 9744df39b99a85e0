/*
 * Checks the small core types: peer_from_text maps only the five exact lowercase names and throws
 * ProgrammingError naming any other text, a fresh Transfer starts with empty hotspot, ssid and
 * task values, and is_send and is_joined tell the variants of Mode and PeerResource apart.
 */
#include <gtest/gtest.h>

#include "base/types.hpp"
#include "transfer/transfer.hpp"

namespace skyloom {
namespace {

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
  // Matching is exact: a capital letter, another spelling, the empty text and a trailing space all
  // fail.
  for (const std::string text : {"Android", "macos", "", "linux "}) {
    try {
      (void)peer_from_text(text);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << "accepted " << text;
    } catch (const ProgrammingError& e) {
      EXPECT_EQ(std::string(e.what()), "Bad peer: " + text);
    }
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
  // Send carries a list of paths and Receive a single one; only Send counts as sending.
  EXPECT_TRUE(is_send(Mode{Send{{"/a"}}}));
  EXPECT_FALSE(is_send(Mode{Receive{"/r"}}));
  EXPECT_TRUE(is_joined(PeerResource{Joined{"10.42.0.1"}}));
  EXPECT_FALSE(is_joined(PeerResource{Hosted{}}));
}

}  // namespace
}  // namespace skyloom
