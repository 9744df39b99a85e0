// Someone on the path between two Skyloom programs speaking the stream protocol reorders,
// replays, drops, alters or cuts off the sealed frames of one direction: the end that reads them
// names what happened, the transfer fails, and nothing that did not arrive whole gets its final
// name. Two engines over loopback in direct mode, with a relay between them (FrameProxy).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_control.hpp"
#include "support/frame_proxy.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_side.hpp"
#include "support/wait.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using testing::FakeControl;
using testing::FrameProxy;
using testing::has_message;
using testing::pattern;
using testing::read_file;
using testing::Side;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;
namespace fs = std::filesystem;
using Direction = FrameProxy::Direction;
using Action = FrameProxy::Action;

const std::string kPassword = "Tamper42";
// Each file takes several data frames, so the frame tampered with (the second of its direction)
// falls inside the first file.
const std::vector<std::string> kFiles = {"a.bin", "b.bin", "c.bin"};
constexpr std::size_t kFileSize = 2'500'000;

constexpr ConnectionLimits kQuick{.keepalive_idle = 1s,
                                  .keepalive_interval = 1s,
                                  .keepalive_probes = 2,
                                  .unanswered = 3s,
                                  .handshake = 5s};

const char* action_name(Action action) {
  switch (action) {
    case Action::Reorder:
      return "reorder";
    case Action::Replay:
      return "replay";
    case Action::Drop:
      return "drop";
    case Action::Alter:
      return "alter";
    case Action::Truncate:
      return "truncate";
  }
  return "?";
}

// Every line the side showed, and its outcome's, as one text to search.
std::string everything_said(const Side& side) {
  std::string text;
  for (const auto& line : side.ui->messages())
    text += line + "\n";
  if (const auto outcome = side.ui->outcome())
    text += outcome->message + "\n";
  return text;
}

// The names of the regular files under `folder`, relative to it. Several files arrive in the
// folder they were sent from.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      names.push_back(fs::relative(entry.path(), folder).string());
  }
  return names;
}

bool is_part(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

class TamperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < kFiles.size(); ++i)
      write_file(src_ / kFiles[i], pattern(kFileSize, static_cast<int>(i) + 1));
  }

  // The receiver hosts on `port`; the sender joins through `via`.
  [[nodiscard]] TransferRequest receiving(const fs::path& folder, std::uint16_t port) const {
    TransferRequest r;
    r.mode = Receive{folder};
    r.peer = Peer::Linux;
    r.password = kPassword;
    r.direct = Hosted{};
    r.port = port;
    r.limits = kQuick;
    return r;
  }
  [[nodiscard]] TransferRequest sending(std::uint16_t via) const {
    std::vector<fs::path> files;
    for (const auto& name : kFiles)
      files.push_back(src_ / name);
    TransferRequest r;
    r.mode = Send{files};
    r.peer = Peer::Linux;
    r.password = kPassword;
    r.direct = Joined{"127.0.0.1"};
    r.port = via;
    r.listener_wait = 2s;
    r.limits = kQuick;
    return r;
  }

  std::shared_ptr<FakeControl> net_ = std::make_shared<FakeControl>();
  TempDir src_;
};

TEST_F(TamperTest, EveryTamperingIsNamedAndNothingIncompleteGetsItsFinalName) {
  struct Case {
    Direction direction;
    Action action;
    std::string named;  // a pattern of what the reading end says happened
  };
  const std::string dropped = "frames before it were dropped or reordered on the way";
  const std::string replayed = "it was replayed or reordered on the way";
  const std::string altered = "it was altered on the way";
  // As when the other device itself goes away: every honest end is a message, so the
  // transfer fails and says how far it got.
  const std::string cut =
      "the other device stopped after [0-9]+ of 3 files \\(connection (closed|reset)\\)";
  const Case cases[] = {
      {Direction::ClientToHost, Action::Reorder, dropped},
      {Direction::ClientToHost, Action::Replay, replayed},
      {Direction::ClientToHost, Action::Drop, dropped},
      {Direction::ClientToHost, Action::Alter, altered},
      {Direction::ClientToHost, Action::Truncate, cut},
      {Direction::HostToClient, Action::Reorder, dropped},
      {Direction::HostToClient, Action::Replay, replayed},
      {Direction::HostToClient, Action::Drop, dropped},
      {Direction::HostToClient, Action::Alter, altered},
      {Direction::HostToClient, Action::Truncate, cut},
  };
  for (const auto& c : cases) {
    const bool to_receiver = c.direction == Direction::ClientToHost;
    SCOPED_TRACE(std::string(action_name(c.action)) + " a frame from the " +
                 (to_receiver ? "sender" : "receiver"));
    const TempDir inbox;
    const std::uint16_t port = testing::free_port();
    FrameProxy proxy(port, c.direction, c.action, 1);
    Side receiver(net_), sender(net_);
    receiver.start(receiving(inbox.path(), port));
    ASSERT_TRUE(wait_until([&] { return has_message(*receiver.ui, "Waiting for connection..."); }));
    sender.start(sending(proxy.port()));
    ASSERT_TRUE(wait_until([&] { return receiver.finished() && sender.finished(); }))
        << "receiver:\n"
        << everything_said(receiver) << "sender:\n"
        << everything_said(sender);

    ASSERT_TRUE(proxy.applied()) << "only " << proxy.frames_seen() << " frames went that way";
    const Side& reader = to_receiver ? receiver : sender;
    ASSERT_TRUE(reader.ui->outcome());
    EXPECT_EQ(reader.ui->outcome()->kind, Outcome::Kind::Failed);
    EXPECT_THAT(everything_said(reader), ::testing::ContainsRegex(c.named));
    if (to_receiver) {
      ASSERT_TRUE(sender.ui->outcome());
      EXPECT_FALSE(sender.ui->outcome()->completed()) << everything_said(sender);
    }

    // What arrived whole and authenticated may keep its name; nothing else does.
    for (const auto& name : files_in(inbox.path())) {
      SCOPED_TRACE(name);
      if (is_part(name))
        continue;
      // The frame tampered with lies inside the first file's data.
      EXPECT_FALSE(to_receiver) << "a file got its final name";
      EXPECT_EQ(read_file(inbox / name), read_file(src_.path().parent_path() / name));
    }
    // A receiver that read nothing tampered with may have got every file whole; then it says so.
    if (receiver.ui->outcome() && receiver.ui->outcome()->completed()) {
      for (const auto& name : kFiles)
        EXPECT_EQ(read_file(inbox / src_.path().filename() / name), read_file(src_ / name)) << name;
    }
  }
}

}  // namespace
}  // namespace skyloom
