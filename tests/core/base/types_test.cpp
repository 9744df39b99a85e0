/*
 * Checks the parsers for peer and mode texts and the helpers that report which role a value holds.
 * parse_peer accepts exactly five lowercase names and refuses anything else with "Bad peer: "
 * followed by the text. parse_mode combines a mode word with an optional file list and folder into
 * a Send or Receive. It refuses an unknown word, a missing list or folder, or a file path without
 * a filename, each with its own message. is_send and is_joined report which alternative a Mode or
 * PeerResource holds.
 */
#include <gtest/gtest.h>

#include "base/types.hpp"

namespace skyloom {
namespace {

TEST(ParsePeer, KnownTextsInOrder) {
  const std::pair<const char*, Peer> cases[] = {{"android", Peer::Android},
                                                {"ios", Peer::IOS},
                                                {"linux", Peer::Linux},
                                                {"mac", Peer::Mac},
                                                {"windows", Peer::Windows}};
  for (const auto& [text, peer] : cases)
    EXPECT_EQ(parse_peer(text), peer) << text;
}

TEST(ParsePeer, UnknownTextIsRefusedNamingTheText) {
  // Matching is exact and case-sensitive. A capital letter, a longer name, empty text and a
  // trailing space are all refused. The message repeats the text unchanged, so "" gives "Bad peer:
  // ".
  for (const std::string text : {"Android", "macos", "", "linux "}) {
    const auto parsed = parse_peer(text);
    ASSERT_FALSE(parsed) << "accepted " << text;
    EXPECT_EQ(parsed.error().message, "Bad peer: " + text);
  }
}

// What a front end cannot hand to the engine is refused when the texts are read, with the
// reason: the engine never sees such a request.
TEST(ParseMode, RefusesWhatTheEngineCannotUse) {
  using Files = std::optional<std::vector<std::string>>;
  using Folder = std::optional<std::string>;
  struct Case {
    const char* mode;
    Files files;
    Folder folder;
    std::string message;
  };
  // The mode word is checked first, so "upload" fails even with both lists present. Send needs
  // files and receive needs a folder. A send path whose last part is ".." or that ends in "/" has
  // no filename and is refused.
  const Case cases[] = {
      {"upload", Files{{"/a"}}, Folder{"/r"}, "Bad mode: upload"},
      {"Send", Files{{"/a"}}, std::nullopt, "Bad mode: Send"},
      {"send", std::nullopt, Folder{"/r"}, "Send mode selected but no files present."},
      {"receive", Files{{"/a"}}, std::nullopt, "Receive mode selected but no folder present."},
      {"send", Files{{"/a", "/tmp/.."}}, std::nullopt, "could not get filename from PathBuf"},
      {"send", Files{{"/tmp/"}}, std::nullopt, "could not get filename from PathBuf"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_mode(c.mode, c.files, c.folder);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(ParseMode, SendKeepsTheListInOrderAndReceiveTheFolder) {
  // With send the folder is not used. The files keep the order they were given ("/b/x" before
  // "/a/y") rather than being sorted.
  const auto send = parse_mode("send", std::vector<std::string>{"/b/x", "/a/y"}, "/ignored");
  ASSERT_TRUE(send) << send.error().message;
  ASSERT_TRUE(std::holds_alternative<Send>(*send));
  EXPECT_EQ(std::get<Send>(*send).files, (std::vector<std::filesystem::path>{"/b/x", "/a/y"}));
  // Receive needs no file list; the folder is taken as given.
  const auto receive = parse_mode("receive", std::nullopt, "/inbox");
  ASSERT_TRUE(receive) << receive.error().message;
  EXPECT_EQ(std::get<Receive>(*receive).folder, "/inbox");
}

TEST(ModeAndResource, RolesAndDirections) {
  EXPECT_TRUE(is_send(Mode{Send{{"/a"}}}));
  EXPECT_FALSE(is_send(Mode{Receive{"/r"}}));
  EXPECT_TRUE(is_joined(PeerResource{Joined{"10.42.0.1"}}));
  EXPECT_FALSE(is_joined(PeerResource{Hosted{}}));
}

}  // namespace
}  // namespace skyloom
