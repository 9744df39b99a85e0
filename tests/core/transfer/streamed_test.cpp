// The stream protocol's file stream between a real sender and a real receiver (or a scripted
// peer where a test needs one that misbehaves), over real TCP on loopback, with real files.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <asio/co_spawn.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "stream/messages.hpp"
#include "support/loopback.hpp"
#include "support/netns.hpp"
#include "support/recording_ui.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "transfer/stream_receiver.hpp"
#include "transfer/streamed.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using ::testing::HasSubstr;
using testing::pattern;
using testing::read_file;
using testing::RecordingUI;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

wire::Key key_of(std::uint8_t seed) {
  wire::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<std::uint8_t>(seed + i * 11);
  return k;
}
const wire::SessionKeys kSenderKeys{key_of(1), key_of(2)};
const wire::SessionKeys kReceiverKeys{key_of(2), key_of(1)};

// A UI that can stop its own transfer once enough of a file has crossed, as a user's cancel
// would in the middle of it.
class StoppingUI : public RecordingUI {
 public:
  void file_progress(const FileProgress& progress) override {
    RecordingUI::file_progress(progress);
    if (TaskHandle* h = handle.load(); stop_after != 0 && progress.bytes >= stop_after && h)
      h->abort();
  }
  std::uint64_t stop_after = 0;
  std::atomic<TaskHandle*> handle = nullptr;
};

// What each side of one transfer came to; an outcome is missing for a side that was cancelled.
struct Ends {
  std::optional<Outcome> sent;
  std::optional<Outcome> received;
};

template <class Body>
asio::awaitable<void> then_close(Body body, tcp::socket& socket, std::optional<Outcome>& out) {
  out = co_await body();
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

// Runs one end on `io` against a peer scripted on a thread, then closes its socket so that the
// peer's last read ends too.
template <class Body>
Outcome run_then_close(asio::io_context& io, tcp::socket& socket, Body body) {
  std::optional<Outcome> out;
  testing::run(io, then_close(std::move(body), socket, out));
  return *out;
}

// Runs a sender and a receiver on the project's runtime, each as a task of its own, and waits
// for both.
Ends transfer(const std::vector<fs::path>& files, const fs::path& folder, StoppingUI& sender_ui,
              StoppingUI& receiver_ui, const ConnectionLimits& limits = {}) {
  Runtime runtime(1);
  auto [a, b] = testing::make_socket_pair(runtime.context());
  Ends ends;
  const Send send{files};
  const Receive receive{folder};
  TaskHandle sending = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
    co_await then_close(
        [&] { return streamed::send_files(send, kSenderKeys, a, sender_ui, limits); }, a,
        ends.sent);
  });
  TaskHandle receiving = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
    co_await then_close(
        [&] { return streamed::receive_files(receive, kReceiverKeys, b, receiver_ui, limits); }, b,
        ends.received);
  });
  sender_ui.handle = &sending;
  receiver_ui.handle = &receiving;
  EXPECT_TRUE(sending.wait_for(120s));
  EXPECT_TRUE(receiving.wait_for(120s));
  sender_ui.handle = nullptr;
  receiver_ui.handle = nullptr;
  return ends;
}

Ends transfer(const std::vector<fs::path>& files, const fs::path& folder) {
  StoppingUI s, r;
  return transfer(files, folder, s, r);
}

// "f12.txt" from "f", 12, ".txt"; appended piece by piece, as one concatenation of a short
// literal trips GCC's -Wrestrict at -O3.
std::string numbered(std::string_view before, int i, std::string_view after = {}) {
  std::string name(before);
  name += std::to_string(i);
  name += after;
  return name;
}

std::vector<std::string> lines_with(const RecordingUI& ui, std::string_view part) {
  std::vector<std::string> found;
  for (const auto& m : ui.messages()) {
    if (m.find(part) != std::string::npos)
      found.push_back(m);
  }
  return found;
}

// Every regular file below `folder`, by its path relative to it.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class StreamedTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path src_ = dir_ / "src";
  fs::path inbox_ = dir_ / "inbox";
  void SetUp() override {
    fs::create_directories(src_);
    fs::create_directories(inbox_);
  }
};

// Thousands of small files in nested folders, empty ones, names at the 255-byte limit and names
// made of characters people cannot see: all arrive identical, under their own names.
TEST_F(StreamedTest, ManyFilesEmptyFilesNestedFoldersAndOddNamesArriveIdentical) {
  std::vector<fs::path> files;
  for (int i = 0; i < 3000; ++i) {
    const fs::path f =
        src_ / numbered("d", i % 7) / numbered("sub", i % 3) / numbered("f", i, ".txt");
    write_file(f, i % 10 == 0 ? std::string() : pattern(static_cast<std::size_t>(i % 4000), i));
    files.push_back(f);
  }
  const std::string longest = std::string(251, 'n') + ".bin";
  write_file(src_ / longest, pattern(70'000, 9));
  files.push_back(src_ / longest);
  std::ifstream names_file(SKYLOOM_INVISIBLE_NAMES);
  const auto names = nlohmann::json::parse(names_file);
  for (const auto& c : names["cases"]) {
    const std::string name = c["name"];
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      continue;
    write_file(src_ / "odd" / name, name);
    files.push_back(src_ / "odd" / name);
  }
  write_file(src_ / "big.bin", pattern(3'500'000, 4));
  files.push_back(src_ / "big.bin");

  const Ends ends = transfer(files, inbox_);
  ASSERT_TRUE(ends.sent && ends.received);
  EXPECT_EQ(ends.sent->message, "Transfer complete");
  EXPECT_EQ(ends.received->message, "Transfer complete");
  EXPECT_EQ(ends.received->totals.done, files.size());
  for (const fs::path& f : files) {
    const fs::path got = inbox_ / "src" / fs::relative(f, src_);
    ASSERT_TRUE(fs::is_regular_file(got)) << got;
    EXPECT_EQ(read_file(got), read_file(f)) << got;
  }
  EXPECT_EQ(files_below(inbox_).size(), files.size());
}

// Names of thousands of bytes fill a frame with a few hundred announcements: the sender goes on
// announcing in the next frames, and every file arrives.
TEST_F(StreamedTest, LongNamesFillFramesWithAnnouncements) {
  fs::path deep = src_;
  for (int i = 0; i < 12; ++i)
    deep /= std::string(250, static_cast<char>('a' + i));
  std::vector<fs::path> files;
  for (int i = 0; i < 1500; ++i) {
    files.push_back(deep / numbered("f", i));
    write_file(files.back(), std::to_string(i));
  }
  const Ends ends = transfer(files, inbox_);
  ASSERT_TRUE(ends.sent && ends.received);
  EXPECT_EQ(ends.received->message, "Transfer complete");
  EXPECT_EQ(files_below(inbox_).size(), files.size());
  // Files of one folder travel under that folder's name.
  EXPECT_EQ(read_file(inbox_ / deep.filename() / "f1499"), "1499");
}

// The receiver knows the whole transfer up front, and both ends report each file as version 8
// did, in order.
TEST_F(StreamedTest, FactsAndLinesOfBothEnds) {
  write_file(src_ / "a.txt", "hello");
  write_file(src_ / "b.bin", pattern(2'500'000, 3));
  write_file(inbox_ / "src/a.txt", "hello");
  StoppingUI s, r;
  const Ends ends = transfer({src_ / "a.txt", src_ / "b.bin"}, inbox_, s, r);
  ASSERT_TRUE(ends.sent && ends.received);
  const std::string total = std::to_string(5 + 2'500'000);
  EXPECT_EQ(r.facts(), (std::vector<std::string>{
                           "started:receive 2 total " + total,
                           "file:1/2 src/a.txt 5",
                           "ended:1 skipped src/a.txt src/a.txt 0/5",
                           "file:2/2 src/b.bin 2500000",
                           "progress:2 1000000/2500000",
                           "progress:2 2000000/2500000",
                           "progress:2 2500000/2500000",
                           "ended:2 received src/b.bin src/b.bin 2500000/2500000",
                       }));
  EXPECT_EQ(s.facts().front(), "started:send 2 total " + total);
  const std::vector<std::string> receiver_lines = r.messages();
  EXPECT_THAT(receiver_lines,
              ::testing::ElementsAre(
                  "=========================", "Receiving file 1 of 2.", "Filename: src/a.txt",
                  "File size: 5 bytes", "Recipient already has this file, skipping.",
                  "=========================", "Receiving file 2 of 2.", "Filename: src/b.bin",
                  "File size: 2.50MB", "Received file b.bin. Size: 2.50MB.",
                  ::testing::StartsWith("Receiving took "), ::testing::StartsWith("Speed: "),
                  "=========================", "Transfer complete"));
  EXPECT_THAT(s.messages(), ::testing::Contains("Recipient already has this file, skipping."));
  EXPECT_EQ(s.messages().back(), "Transfer complete");
  EXPECT_EQ(ends.sent->totals.skipped, 1u);
  EXPECT_EQ(ends.sent->totals.bytes, 2'500'000u);
}

// A file of the same size with other contents is not skipped: it arrives beside it, under the
// next free name; an identical one is skipped without a byte of it crossing.
TEST_F(StreamedTest, SameSizeOtherContentsArrivesBesideIt) {
  write_file(src_ / "same.txt", "abc");
  write_file(src_ / "other.txt", "abc");
  write_file(inbox_ / "src/same.txt", "abc");
  write_file(inbox_ / "src/other.txt", "xyz");
  const Ends ends = transfer({src_ / "same.txt", src_ / "other.txt"}, inbox_);
  ASSERT_TRUE(ends.received);
  EXPECT_EQ(ends.received->message, "Transfer complete");
  EXPECT_EQ(ends.received->totals.skipped, 1u);
  EXPECT_EQ(ends.received->totals.bytes, 3u);
  EXPECT_EQ(read_file(inbox_ / "src/other.txt"), "xyz");
  EXPECT_EQ(read_file(inbox_ / "src/(1) other.txt"), "abc");
  EXPECT_EQ(files_below(inbox_),
            (std::vector<std::string>{"src/(1) other.txt", "src/other.txt", "src/same.txt"}));
}

// Data an earlier transfer left under ".part" that matches the file's first bytes: only the
// rest crosses, appended to it, and the file gets its final name. Data that does not match (the
// source changed) is left alone, and the whole file arrives under the next free name.
TEST_F(StreamedTest, ResumesMatchingPartAndLeavesAStaleOneAlone) {
  const std::string big = pattern(3'000'000, 8);
  write_file(src_ / "big.bin", big);
  write_file(src_ / "changed.bin", big);
  write_file(inbox_ / "src/big.bin.part", big.substr(0, 1'890'000));
  std::string stale = big.substr(0, 1'000'000);
  stale[500] ^= 1;
  write_file(inbox_ / "src/changed.bin.part", stale);

  StoppingUI s, r;
  const Ends ends = transfer({src_ / "big.bin", src_ / "changed.bin"}, inbox_, s, r);
  ASSERT_TRUE(ends.sent && ends.received);
  EXPECT_EQ(ends.received->message, "Transfer complete");
  EXPECT_EQ(read_file(inbox_ / "src/big.bin"), big);
  EXPECT_FALSE(fs::exists(inbox_ / "src/big.bin.part"));
  EXPECT_EQ(read_file(inbox_ / "src/(1) changed.bin"), big);
  EXPECT_EQ(read_file(inbox_ / "src/changed.bin.part"), stale);
  EXPECT_FALSE(fs::exists(inbox_ / "src/changed.bin"));
  // Only the rest of the first file crossed.
  EXPECT_EQ(ends.sent->totals.bytes, (3'000'000u - 1'890'000u) + 3'000'000u);
  EXPECT_EQ(ends.received->totals.bytes, ends.sent->totals.bytes);
  for (const StoppingUI* ui : {&s, &r}) {
    EXPECT_EQ(lines_with(*ui, "Resuming"),
              (std::vector<std::string>{"Resuming src/big.bin at 63 %"}));
    EXPECT_THAT(ui->facts(), ::testing::Contains("file:1/2 src/big.bin 3000000 from 1890000"));
    EXPECT_THAT(ui->facts(), ::testing::Contains("progress:1 2890000/3000000"));
  }
}

// A cancel on either side reaches the other as its own message, which names it; the receiver
// keeps what arrived under ".part", and the next transfer of the same file resumes there.
TEST_F(StreamedTest, CancelIsNamedOnTheOtherSideAndTheNextTransferResumes) {
  const std::string big = pattern(24'000'000, 2);
  write_file(src_ / "big.bin", big);
  for (const bool sender_cancels : {true, false}) {
    SCOPED_TRACE(sender_cancels ? "the sender cancels" : "the receiver cancels");
    TempDir inbox;
    StoppingUI s, r;
    (sender_cancels ? s : r).stop_after = 5'000'000;
    const Ends first = transfer({src_ / "big.bin"}, inbox.path(), s, r);
    const std::optional<Outcome>& other = sender_cancels ? first.received : first.sent;
    ASSERT_TRUE(other);
    EXPECT_FALSE(sender_cancels ? first.sent : first.received);
    EXPECT_EQ(other->message,
              std::string(sender_cancels ? "Error receiving file: " : "Error sending file: ") +
                  "the other device cancelled the transfer");
    EXPECT_THAT(r.messages().back(), "The incomplete data is kept as big.bin.part");
    ASSERT_TRUE(fs::exists(inbox.path() / "big.bin.part"));
    EXPECT_FALSE(fs::exists(inbox.path() / "big.bin"));
    const std::uint64_t kept = fs::file_size(inbox.path() / "big.bin.part");
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, big.size());

    StoppingUI s2, r2;
    const Ends second = transfer({src_ / "big.bin"}, inbox.path(), s2, r2);
    ASSERT_TRUE(second.sent && second.received);
    EXPECT_EQ(second.received->message, "Transfer complete");
    EXPECT_EQ(second.sent->totals.bytes, big.size() - kept);
    EXPECT_EQ(read_file(inbox.path() / "big.bin"), big);
    EXPECT_EQ(files_below(inbox.path()), (std::vector<std::string>{"big.bin"}));
  }
}

// A file the sender cannot read fails the transfer when its turn comes, not before: the files
// before it arrive, and the receiver learns why the sender stopped and how far it got.
TEST_F(StreamedTest, AnUnreadableFileStopsTheTransferAtItsTurn) {
  write_file(src_ / "one.txt", "1");
  write_file(src_ / "three.txt", "3");
  StoppingUI s, r;
  const Ends ends =
      transfer({src_ / "one.txt", src_ / "missing.txt", src_ / "three.txt"}, inbox_, s, r);
  ASSERT_TRUE(ends.sent && ends.received);
  EXPECT_EQ(ends.sent->message, "Error sending file: No such file or directory");
  EXPECT_THAT(s.messages(), ::testing::Contains("Sending file 2 of 3. Filename: missing.txt"));
  EXPECT_EQ(ends.received->message,
            "Error receiving file: the other device stopped after 1 of 3 files: No such file or "
            "directory");
  EXPECT_EQ(read_file(inbox_ / "src/one.txt"), "1");
  EXPECT_EQ(files_below(inbox_), (std::vector<std::string>{"src/one.txt"}));
}

// A receiver whose disk fills up says so, keeps what fitted under ".part", and the sender names
// the receiver's own reason rather than a broken connection.
// Both ways a file is written: over several frames under ".part", and within one frame without
// a name until its end.
TEST_F(StreamedTest, FullDiskOnTheReceiverIsNamedOnTheSender) {
  SKYLOOM_REQUIRE_PRIVATE_MOUNTS();
  struct Case {
    const char* disk_size;
    std::size_t file_size;
  };
  for (const Case c : {Case{"size=2m", 4'000'000}, Case{"size=256k", 900'000}}) {
    SCOPED_TRACE(c.disk_size);
    const fs::path disk = dir_ / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, c.disk_size), 0) << std::strerror(errno);
    write_file(src_ / "big.bin", pattern(c.file_size, 5));
    write_file(src_ / "next.txt", "next");
    StoppingUI s, r;
    const Ends ends = transfer({src_ / "big.bin", src_ / "next.txt"}, disk, s, r);
    ASSERT_TRUE(ends.sent && ends.received);
    EXPECT_EQ(ends.received->message, "Error receiving file: No space left on device");
    EXPECT_EQ(r.messages().back(), "The incomplete data is kept as src/big.bin.part");
    EXPECT_EQ(ends.sent->message,
              "Error sending file: the other device could not store the file: No space left on "
              "device");
    EXPECT_GT(fs::file_size(disk / "src/big.bin.part"), 0u);
    EXPECT_FALSE(fs::exists(disk / "src/big.bin"));
    EXPECT_FALSE(fs::exists(disk / "src/next.txt"));
    ::umount2(disk.c_str(), MNT_DETACH);
  }
}

// A peer that speaks the stream protocol by hand, with blocking calls on the test's thread.
struct ScriptedPeer {
  ScriptedPeer(tcp::socket& s, const wire::SessionKeys& keys)
      : socket(s), sealer(keys.send), opener(keys.receive) {}
  tcp::socket& socket;
  wire::FrameSealer sealer;
  wire::FrameOpener opener;
  messages::FrameBuilder out;
  std::vector<std::uint8_t> plaintext;

  void send() {
    auto frame = out.seal(sealer);
    ASSERT_TRUE(frame);
    asio::write(socket, asio::buffer(frame->data(), frame->size()));
  }
  // The next frame's plaintext; false at the end of the stream.
  bool receive() {
    std::array<std::uint8_t, 4> header{};
    std::error_code ec;
    asio::read(socket, asio::buffer(header), ec);
    if (ec)
      return false;
    const auto length = wire::frame_length(header);
    if (!length)
      return false;
    std::vector<std::uint8_t> body(*length);
    asio::read(socket, asio::buffer(body), ec);
    if (ec)
      return false;
    auto opened = opener.open(header, body);
    if (!opened)
      return false;
    plaintext.assign(opened->begin(), opened->end());
    return true;
  }
  // Every message until the end of the stream, in order, by type.
  std::vector<messages::Type> types_until_closed(messages::Reading reading) {
    std::vector<messages::Type> types;
    while (receive()) {
      messages::Reader reader(plaintext, reading);
      while (!reader.empty()) {
        auto m = reader.next();
        if (!m)
          return types;
        types.push_back(static_cast<messages::Type>(plaintext.empty() ? 0 : type_of(*m)));
      }
    }
    return types;
  }
  static std::uint8_t type_of(const messages::Message& m) {
    constexpr std::uint8_t types[] = {1, 2, 3, 4, 5, 6, 7, 17, 18, 19, 127};
    return types[m.index()];
  }
};

// A sender that breaks a rule of the protocol ends the transfer: the receiver names the breach,
// tells the sender why, and nothing gets a final name.
TEST_F(StreamedTest, ProtocolBreachesBySenderAreNamedAndFatal) {
  using Script = std::function<void(messages::FrameBuilder&)>;
  const std::uint8_t unknown[] = {42};
  struct Case {
    const char* what;
    Script script;
    const char* named;
  };
  const Case cases[] = {
      {"begin before any file",
       [](auto& o) {
         o.transfer({1, 3}), o.begin(0);
       },
       "a file begun before it was announced"},
      {"bytes beyond the size",
       [](auto& o) {
         o.transfer({1, 3}), o.file(3, "a.txt"), o.begin(0);
         auto room = o.data_room(4);
         std::fill(room.begin(), room.end(), 'x');
         o.commit_data(4);
       },
       "more bytes than the 3 announced for a.txt"},
      {"end after fewer bytes than it says",
       [](auto& o) {
         o.transfer({1, 3}), o.file(3, "a.txt"), o.begin(0);
         auto room = o.data_room(2);
         std::fill(room.begin(), room.end(), 'x');
         o.commit_data(2);
         o.end(messages::EndHow::whole, 3);
       },
       "the end of a.txt at byte 3 after 2 bytes"},
      {"too many files not yet over",
       [](auto& o) {
         o.transfer({2000, 0});
         for (int i = 0; i <= 1024; ++i)
           o.file(0, numbered("f", i));
       },
       "more than 1024 files announced and not yet over"},
      {"more files than announced",
       [](auto& o) {
         o.transfer({1, 0}), o.file(0, "a"), o.file(0, "b");
       },
       "more files than the 1 it announced"},
      {"skip of a file the receiver does not hold",
       [](auto& o) {
         o.transfer({1, 3}), o.file(3, "a.txt"), o.skip();
       },
       "skipped, though this side does not hold it"},
      {"begin at an offset never offered",
       [](auto& o) {
         o.transfer({1, 10}), o.file(10, "a.txt"), o.begin(5);
       },
       "begun at byte 5, which was never offered"},
      {"finish before the files",
       [](auto& o) {
         o.transfer({2, 0}), o.file(0, "a.txt"), o.begin(0), o.finish();
       },
       "the end of the transfer after 0 of 2 files"},
      {"files before the transfer's start", [](auto& o) { o.file(3, "a.txt"); },
       "files before the transfer's start"},
      {"a message of unknown type",
       [&](auto& o) {
         o.transfer({1, 0}), o.raw(unknown);
       },
       "a message of unknown type 42"},
      {"a name that climbs out",
       [](auto& o) {
         o.transfer({1, 3}), o.file(3, "../evil.txt");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir inbox;
    asio::io_context io;
    auto [ours, theirs] = testing::make_socket_pair(io);
    RecordingUI ui;
    std::vector<messages::Type> replies;
    std::thread peer([&, &theirs = theirs] {
      ScriptedPeer scripted(theirs, kSenderKeys);
      c.script(scripted.out);
      scripted.send();
      replies = scripted.types_until_closed(messages::Reading::receiver_messages);
    });
    const Receive receive{inbox.path()};
    const ConnectionLimits limits;
    const Outcome outcome = run_then_close(io, ours, [&] {
      return streamed::receive_files(receive, kReceiverKeys, ours, ui, limits);
    });
    peer.join();
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_THAT(outcome.message, ::testing::StartsWith("Error receiving file: "));
    EXPECT_THAT(outcome.message, HasSubstr(c.named));
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), messages::Type::abort);
    for (const auto& name : files_below(inbox.path()))
      EXPECT_TRUE(name.ends_with(".part")) << name;
    EXPECT_FALSE(fs::exists(inbox.path().parent_path() / "evil.txt"));
  }
}

// A file that ends short of its size keeps its data under ".part", whether it arrived in one
// frame (written without a name until its end) or over several; one that ends whole takes its
// name.
TEST_F(StreamedTest, AFileThatEndsShortStaysUnderPart) {
  for (const bool one_frame : {true, false}) {
    SCOPED_TRACE(one_frame ? "in one frame" : "over two frames");
    TempDir inbox;
    asio::io_context io;
    auto [ours, theirs] = testing::make_socket_pair(io);
    RecordingUI ui;
    std::thread peer([&, &theirs = theirs] {
      ScriptedPeer scripted(theirs, kSenderKeys);
      auto& o = scripted.out;
      const auto data = [&o](std::string_view bytes) {
        auto room = o.data_room(bytes.size());
        std::copy(bytes.begin(), bytes.end(), room.begin());
        o.commit_data(bytes.size());
      };
      o.transfer({2, 8}), o.file(5, "short.bin"), o.file(3, "whole.bin");
      scripted.send();
      ASSERT_TRUE(scripted.receive());  // both answers
      o.begin(0);
      data("abc");
      if (!one_frame)
        scripted.send();
      o.end(messages::EndHow::shrank, 3);
      o.begin(0);
      data("xyz");
      o.end(messages::EndHow::whole, 3);
      o.finish();
      scripted.send();
      (void)scripted.types_until_closed(messages::Reading::receiver_messages);
    });
    const Receive receive{inbox.path()};
    const ConnectionLimits limits;
    const Outcome outcome = run_then_close(io, ours, [&] {
      return streamed::receive_files(receive, kReceiverKeys, ours, ui, limits);
    });
    peer.join();
    EXPECT_EQ(outcome.message, "Transfer incomplete: 1 of 2 files did not arrive whole");
    EXPECT_EQ(files_below(inbox.path()), (std::vector<std::string>{"short.bin.part", "whole.bin"}));
    EXPECT_EQ(read_file(inbox.path() / "short.bin.part"), "abc");
    EXPECT_EQ(read_file(inbox.path() / "whole.bin"), "xyz");
    EXPECT_THAT(ui.messages(), ::testing::Contains("File short.bin did not arrive whole: 3 of 5 "
                                                   "bytes. Kept as short.bin.part."));
  }
}

// A connection that ends before the transfer's last message is named as the other device
// stopping, with how far the transfer got.
TEST_F(StreamedTest, ConnectionEndedBeforeTheEndIsNamed) {
  asio::io_context io;
  auto [ours, theirs] = testing::make_socket_pair(io);
  RecordingUI ui;
  std::thread peer([&, &theirs = theirs] {
    ScriptedPeer scripted(theirs, kSenderKeys);
    scripted.out.transfer({2, 3});
    scripted.out.file(3, "a.txt");
    scripted.send();
    ASSERT_TRUE(scripted.receive());  // the answer
    theirs.shutdown(tcp::socket::shutdown_both);
  });
  const Outcome outcome = testing::run(
      io, streamed::receive_files(Receive{inbox_}, kReceiverKeys, ours, ui, ConnectionLimits{}));
  peer.join();
  EXPECT_EQ(outcome.message,
            "Error receiving file: the connection was cut short: the other device stopped after 0 "
            "of 2 files (connection closed)");
  EXPECT_TRUE(fs::is_empty(inbox_));
}

// A peer that stays silent where it has nothing to work out is given up after the limit, on
// either side, and the line names what was awaited.
TEST_F(StreamedTest, ASilentPeerIsGivenUpAndNamed) {
  write_file(src_ / "a.txt", "abc");
  const ConnectionLimits limits{.silence = 300ms};
  {
    SCOPED_TRACE("a receiver that never answers");
    asio::io_context io;
    auto [ours, theirs] = testing::make_socket_pair(io);
    RecordingUI ui;
    const Send send{{src_ / "a.txt"}};
    const Outcome outcome = testing::run_against(
        io, streamed::send_files(send, kSenderKeys, ours, ui, limits), std::move(theirs),
        [](tcp::socket& s) {
          ScriptedPeer scripted(s, kReceiverKeys);
          ASSERT_TRUE(scripted.receive());
          (void)scripted.types_until_closed(messages::Reading::sender_messages);
        });
    EXPECT_EQ(outcome.message,
              "Error sending file: the other device sent nothing for 0.3 s while its answer "
              "whether it holds the file was expected");
  }
  {
    SCOPED_TRACE("a sender that announces a file and goes quiet");
    asio::io_context io;
    auto [ours, theirs] = testing::make_socket_pair(io);
    RecordingUI ui;
    const Receive receive{inbox_};
    const Outcome outcome = testing::run_against(
        io, streamed::receive_files(receive, kReceiverKeys, ours, ui, limits), std::move(theirs),
        [](tcp::socket& s) {
          ScriptedPeer scripted(s, kSenderKeys);
          scripted.out.transfer({1, 3});
          scripted.out.file(3, "a.txt");
          scripted.send();
          (void)scripted.types_until_closed(messages::Reading::receiver_messages);
        });
    EXPECT_EQ(outcome.message,
              "Error receiving file: the other device sent nothing for 0.3 s while a file was "
              "expected");
    EXPECT_TRUE(fs::is_empty(inbox_));
  }
}

// A receiver that stops reading holds the sender back through the connection itself: the
// sender gets no further than what the two kernels' buffers and its own frame hold.
TEST_F(StreamedTest, SlowReceiverHoldsTheSenderBack) {
  const std::uint64_t size = 256ULL * 1024 * 1024;
  { std::ofstream(src_ / "huge.bin").close(); }
  fs::resize_file(src_ / "huge.bin", size);
  asio::io_context io;
  auto [ours, theirs] = testing::make_socket_pair(io);
  StoppingUI ui;
  std::atomic<std::uint64_t> seen_by_then = 0;
  std::uint64_t buffers = 0;
  std::thread peer([&, &theirs = theirs, &ours = ours] {
    ScriptedPeer scripted(theirs, kReceiverKeys);
    ASSERT_TRUE(scripted.receive());  // transfer and file
    messages::Answer nothing;
    scripted.out.answer(nothing);
    scripted.send();
    // Not reading now. Whatever the sender does meanwhile, it cannot run past the buffers.
    std::this_thread::sleep_for(500ms);
    int sndbuf = 0, rcvbuf = 0;
    socklen_t len = sizeof(int);
    ::getsockopt(ours.native_handle(), SOL_SOCKET, SO_SNDBUF, &sndbuf, &len);
    ::getsockopt(theirs.native_handle(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
    buffers = static_cast<std::uint64_t>(sndbuf) + static_cast<std::uint64_t>(rcvbuf);
    for (const auto& fact : ui.facts()) {
      if (fact.starts_with("progress:1 "))
        seen_by_then = std::stoull(fact.substr(11));
    }
    theirs.shutdown(tcp::socket::shutdown_both);
  });
  const Outcome outcome = testing::run(
      io,
      streamed::send_files(Send{{src_ / "huge.bin"}}, kSenderKeys, ours, ui, ConnectionLimits{}));
  peer.join();
  EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
  EXPECT_GT(seen_by_then.load(), 0u);
  EXPECT_LE(seen_by_then.load(), buffers + 2 * wire::max_frame_length);
  EXPECT_LT(seen_by_then.load(), size / 4);
}

// A receiver that breaks the protocol, or says why it stopped, is named by the sender.
TEST_F(StreamedTest, SenderNamesWhatTheReceiverSaid) {
  write_file(src_ / "a.txt", "abc");
  struct Case {
    const char* what;
    std::function<void(ScriptedPeer&)> script;
    const char* named;
  };
  const Case cases[] = {
      {"an offer beyond the size",
       [](ScriptedPeer& p) {
         messages::Answer a;
         a.what = messages::AnswerWhat::part;
         a.length = 4;
         p.out.answer(a);
       },
       "Error sending file: the other device broke the protocol: an offer to resume a.txt at "
       "byte 4 of 3"},
      {"an answer for a file never announced",
       [](ScriptedPeer& p) {
         p.out.answer({});
         p.out.answer({});
       },
       "Error sending file: the other device broke the protocol: an answer for a file never "
       "announced"},
      {"a storage failure",
       [](ScriptedPeer& p) { p.out.abort(messages::AbortCause::storage, "Disk quota exceeded"); },
       "Error sending file: the other device could not store the file: Disk quota exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    auto [ours, theirs] = testing::make_socket_pair(io);
    RecordingUI ui;
    std::thread peer([&, &theirs = theirs] {
      ScriptedPeer scripted(theirs, kReceiverKeys);
      ASSERT_TRUE(scripted.receive());
      c.script(scripted);
      scripted.send();
      (void)scripted.types_until_closed(messages::Reading::sender_messages);
    });
    const Send send{{src_ / "a.txt"}};
    const ConnectionLimits limits;
    const Outcome outcome = run_then_close(
        io, ours, [&] { return streamed::send_files(send, kSenderKeys, ours, ui, limits); });
    peer.join();
    EXPECT_EQ(outcome.message, c.named);
  }
}

}  // namespace
}  // namespace skyloom
