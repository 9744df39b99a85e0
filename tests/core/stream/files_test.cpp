#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/stream/stream_peer.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "stream/receive_path.hpp"
#include "stream/receiving.hpp"
#include "stream/sending.hpp"
#include "support/loopback.hpp"
#include "support/recording_ui.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "utils/readable.hpp"
#include "utils/utf8.hpp"

namespace skyloom {
namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;
using testing::kKey;
using testing::kOtherKey;
using testing::make_socket_pair;
using testing::read_file;
using testing::run_against;
using testing::StreamPeer;
using testing::then_close;
using testing::write_file;

// Everything one file's exchange leaves behind on both ends.
struct Ends {
  testing::RecordingUI sender, receiver;
  Result<sending::Sent> sent;
  Result<receiving::Received> received;
};

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class StreamFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(src);
    fs::create_directories(dst);
    fs::create_directories(outside);
  }

  // Both engines over loopback TCP, each closing its end when it is done.
  void transfer(Ends& run, const fs::path& file, const wire::Key& receiver_key = kKey) {
    auto [a, b] = make_socket_pair(io);
    std::tie(run.sent, run.received) = testing::run_both(
        io, then_close(sending::send_file(file, src, kKey, a, run.sender), a),
        then_close(receiving::receive_file(dst, receiver_key, b, run.receiver, false), b));
  }

  // The engine's receiver against a scripted sender.
  Result<receiving::Received> receive(testing::RecordingUI& ui,
                                      std::function<void(StreamPeer&)> script,
                                      bool last_file = false, fs::path folder = {},
                                      const ConnectionLimits& limits = {}) {
    if (folder.empty())
      folder = dst;
    auto [engine, peer] = make_socket_pair(io);
    return run_against(
        io,
        then_close(receiving::receive_file(folder, kKey, engine, ui, last_file, nullptr, limits),
                   engine),
        std::move(peer), [&](tcp::socket& s) {
          StreamPeer p{s};
          script(p);
        });
  }

  testing::TempDir root;
  fs::path src = root / "src", dst = root / "dst", outside = root / "outside";
  asio::io_context io;
};

TEST_F(StreamFiles, RoundTripsAreByteIdentical) {
  struct Case {
    std::size_t size;
    std::vector<int> progress;
  };
  const Case cases[] = {
      {0, {100}},
      {1, {100, 100}},
      {999'999, {100, 100}},
      {1'000'000, {100, 100}},
      {1'000'001, {99, 100, 100}},
      {2'500'000, {40, 80, 100, 100}},
  };
  for (const auto& c : cases) {
    std::string name = "f";
    name += std::to_string(c.size);
    name += ".bin";
    write_file(src / name, testing::pattern(c.size, static_cast<unsigned>(c.size)));
    Ends run;
    transfer(run, src / name);
    ASSERT_TRUE(run.sent) << run.sent.error().message;
    ASSERT_TRUE(run.received) << run.received.error().message;
    EXPECT_EQ(utils::hash_file(dst / name).value(), utils::hash_file(src / name).value()) << name;
    EXPECT_EQ(run.sender.progress(), c.progress) << name;
    EXPECT_EQ(run.receiver.progress(), c.progress) << name;
    EXPECT_EQ(run.sender.count("show"), 1);
    EXPECT_EQ(run.receiver.count("show"), 1);

    const auto sent = run.sender.messages();
    ASSERT_EQ(sent.size(), 3u) << name;
    EXPECT_EQ(sent[0], "File size: " + utils::make_size_readable(c.size));
    EXPECT_EQ(sent[1].rfind("Sending took ", 0), 0u);
    EXPECT_EQ(sent[2].rfind("Speed: ", 0), 0u);
    const auto got = run.receiver.messages();
    ASSERT_EQ(got.size(), 5u) << name;
    EXPECT_EQ(got[0], "Filename: " + name);
    EXPECT_EQ(got[1], "File size: " + utils::make_size_readable(c.size));
    EXPECT_EQ(got[2],
              "Received file " + name + ". Size: " + utils::make_size_readable(c.size) + ".");
    EXPECT_EQ(got[3].rfind("Receiving took ", 0), 0u);
    EXPECT_EQ(got[4].rfind("Speed: ", 0), 0u);
    EXPECT_EQ(*run.sent, sending::Sent::whole);
    EXPECT_EQ(*run.received, receiving::Received::whole);
    EXPECT_FALSE(fs::exists(dst / (name + ".part"))) << name;
  }
}

TEST_F(StreamFiles, IdenticalFileIsSkippedWithoutWriting) {
  write_file(src / "a.txt", "hello");
  write_file(dst / "a.txt", "hello");
  const auto before = fs::last_write_time(dst / "a.txt");
  Ends run;
  transfer(run, src / "a.txt");
  ASSERT_TRUE(run.sent);
  ASSERT_TRUE(run.received);
  EXPECT_EQ(run.sender.events(),
            (std::vector<std::string>{"output:File size: 5 bytes",
                                      "output:Recipient already has this file, skipping."}));
  EXPECT_EQ(run.receiver.events(),
            (std::vector<std::string>{"output:Filename: a.txt", "output:File size: 5 bytes",
                                      "output:Recipient already has this file, skipping."}));
  EXPECT_EQ(entries(dst), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(fs::last_write_time(dst / "a.txt"), before);
}

TEST_F(StreamFiles, SameLengthOtherContentIsReceivedUnderAFreeName) {
  write_file(dst / "a.txt", "HELLO");
  testing::RecordingUI ui;
  std::uint64_t candidate = 9, match = 9;
  auto result = receive(ui, [&](StreamPeer& p) {
    p.details("a.txt", 5);
    candidate = p.get();
    const auto digest = utils::sha256("hello").value();
    p.put_bytes({reinterpret_cast<const char*>(digest.data()), digest.size()});
    match = p.get();
    p.frame("hello");
    p.put(0);
    p.get();
    p.put(1);
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(candidate, 1u);
  EXPECT_EQ(match, 0u);
  EXPECT_EQ(read_file(dst / "a.txt"), "HELLO");
  EXPECT_EQ(read_file(dst / "(1) a.txt"), "hello");
  EXPECT_EQ(ui.messages()[2], "Received file (1) a.txt. Size: 5 bytes.");
}

TEST_F(StreamFiles, OtherLengthSendsNoDigest) {
  write_file(src / "a.txt", "hello");
  asio::io_context io;
  auto [engine, peer] = make_socket_pair(io);
  testing::RecordingUI ui;
  std::uint64_t after_answer = 0;
  auto result = run_against(io, sending::send_file(src / "a.txt", src, kKey, engine, ui),
                            std::move(peer), [&](tcp::socket& s) {
                              StreamPeer p{s};
                              p.get_bytes(8 + 5 + 8);
                              p.put(0);
                              after_answer = p.get();
                              p.get_bytes(after_answer);
                              p.get();
                              p.put(1);
                              p.get();
                            });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(after_answer, 12u + 5 + 16);  // a frame length, not digest bytes

  // The receiving side, holding a file of another length, answers 0 and takes the file.
  write_file(dst / "a.txt", "hi");
  Ends run;
  transfer(run, src / "a.txt");
  ASSERT_TRUE(run.received);
  EXPECT_EQ(read_file(dst / "(1) a.txt"), "hello");
}

TEST_F(StreamFiles, FreeNamePrefixesAccumulate) {
  write_file(src / "a.txt", "hello");
  write_file(dst / "a.txt", "other");
  write_file(dst / "(1) a.txt", "hello");  // identical, but only a.txt is compared
  Ends run;
  transfer(run, src / "a.txt");
  ASSERT_TRUE(run.received) << run.received.error().message;
  EXPECT_EQ(read_file(dst / "(2) (1) a.txt"), "hello");
  EXPECT_EQ(read_file(dst / "a.txt"), "other");
  EXPECT_EQ(read_file(dst / "(1) a.txt"), "hello");
}

TEST_F(StreamFiles, NestedNameCreatesItsFolders) {
  write_file(src / "sub/deeper/f.txt", "deep");
  Ends run;
  transfer(run, src / "sub/deeper/f.txt");
  ASSERT_TRUE(run.received) << run.received.error().message;
  EXPECT_EQ(read_file(dst / "sub/deeper/f.txt"), "deep");
  EXPECT_EQ(run.receiver.messages()[0], "Filename: sub/deeper/f.txt");
  EXPECT_EQ(run.receiver.messages()[2], "Received file f.txt. Size: 4 bytes.");
}

TEST_F(StreamFiles, EmptyAndDotComponentsAreDropped) {
  testing::RecordingUI ui;
  auto result = receive(ui, [](StreamPeer& p) {
    p.details("./a//b.txt", 3);
    p.get();
    p.frame("xyz");
    p.put(0);
    p.get();
    p.put(1);
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_file(dst / "a/b.txt"), "xyz");
}

// Anything under the final name, a folder or a pipe as much as a file, moves the file on to the
// next free name, as a taken ".part" name does; what is there is left alone.
TEST_F(StreamFiles, FolderOrPipeUnderTheFinalNameMovesTheFileOn) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dst);
    fs::create_directories(dst);
    c.make(dst / "a.txt");
    testing::RecordingUI ui;
    std::uint64_t candidate = 9;
    auto result = receive(ui, [&](StreamPeer& p) {
      p.details("a.txt", 3);
      candidate = p.get();
      p.frame("abc");
      p.put(0);
      p.get();
      p.put(1);
    });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(candidate, 0u);
    EXPECT_EQ(read_file(dst / "(1) a.txt"), "abc");
    EXPECT_EQ(entries(dst), (std::vector<std::string>{"(1) a.txt", "a.txt"}));
    EXPECT_FALSE(fs::is_regular_file(dst / "a.txt"));
  }
}

// The name limit holds for the bytes stored: each byte that is not UTF-8 becomes U+FFFD, three
// bytes, so 200 such bytes make a name of 600; its stem is shortened, as for prefixes, and a
// folder's name likewise.
TEST_F(StreamFiles, NamesGrownByReplacementCharactersAreShortened) {
  std::string replaced;
  for (int i = 0; i < 83; ++i)
    replaced += "\xEF\xBF\xBD";  // 249 bytes: the most whole characters in 255 - ".txt"
  testing::RecordingUI ui;
  auto result = receive(ui, [&](StreamPeer& p) {
    p.details(std::string(200, '\xFF') + "/" + std::string(200, '\xFF') + ".txt", 3);
    p.get();
    p.frame("abc");
    p.put(0);
    p.get();
    p.put(1);
  });
  ASSERT_TRUE(result) << result.error().message;
  std::string folder;
  for (int i = 0; i < 85; ++i)
    folder += "\xEF\xBF\xBD";  // 255 bytes
  EXPECT_EQ(read_file(dst / folder / (replaced + ".txt")), "abc");
}

TEST_F(StreamFiles, MissingReceiveFolderFailsBeforeReading) {
  testing::RecordingUI ui;
  auto result = receive(
      ui, [](StreamPeer&) {}, false, root / "missing");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "No such file or directory");
  EXPECT_TRUE(ui.events().empty());
}

// Another password fails the first frame: the receiver says the passwords probably differ, and
// the sender, whose receiver stopped, names that among the likely causes.
TEST_F(StreamFiles, WrongPasswordFailsOnTheFirstFrame) {
  write_file(src / "a.bin", testing::pattern(2'500'000));
  Ends run;
  transfer(run, src / "a.bin", kOtherKey);
  ASSERT_FALSE(run.received);
  EXPECT_EQ(run.received.error().message,
            "The data could not be decrypted; the passwords on the two devices probably differ");
  EXPECT_TRUE(run.receiver.progress().empty());
  EXPECT_EQ(fs::file_size(dst / "a.bin.part"), 0u);
  EXPECT_FALSE(fs::exists(dst / "a.bin"));
  EXPECT_EQ(run.received.error().kind, ErrorKind::Peer);
  EXPECT_FALSE(run.received.error().code) << "no system error behind a wrong password";
  ASSERT_FALSE(run.sent);
  EXPECT_EQ(run.sent.error().kind, ErrorKind::Peer);
  const std::error_code code = run.sent.error().code;
  EXPECT_TRUE(code == std::errc::broken_pipe || code == std::errc::connection_reset ||
              code == asio::error::eof)
      << code.message();
}

// A frame that fails verification or a stream that ends mid-frame ends the file; what was
// written before stays under the ".part" name. A frame holding an empty chunk ends the file
// like the end marker, short of its announced size: the data stays under ".part" as well.
TEST_F(StreamFiles, FramesEndOrBreakTheFile) {
  struct Case {
    const char* what;
    std::function<void(StreamPeer&)> tail;
    std::string error;
  };
  const Case cases[] = {
      {"flipped tag", [](StreamPeer& p) { p.frame("def", kKey, true); },
       Cipher::authentication_failed},
      {"cut mid-frame",
       [](StreamPeer& p) {
         p.put(31);
         p.put_bytes("12345");
       },
       "End of file"},
      {"empty chunk",
       [](StreamPeer& p) {
         p.frame("");
         EXPECT_EQ(p.get(), 1u);
         p.put(1);
       },
       ""},
  };
  for (const auto& c : cases) {
    testing::TempDir folder;
    testing::RecordingUI ui;
    auto result = receive(
        ui,
        [&](StreamPeer& p) {
          p.details("a.txt", 6);
          p.get();
          p.frame("abc");
          c.tail(p);
        },
        false, folder.path());
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.what;
      EXPECT_EQ(*result, receiving::Received::incomplete);
      EXPECT_EQ(ui.progress(), (std::vector<int>{50, 100}));
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().message, c.error) << c.what;
    }
    EXPECT_EQ(read_file(folder / "a.txt.part"), "abc") << c.what;
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"a.txt.part"}) << c.what;
  }
}

// Fewer or more bytes than announced: the data stays under ".part", one line names the file
// and both figures, and the exchange runs to its end so that the next file can follow.
TEST_F(StreamFiles, SizeMismatchKeepsTheDataUnderPart) {
  // Bytes past the announced size are read, so the exchange goes on, but never written: a
  // sender that sends more cannot grow the file beyond what it announced.
  struct Case {
    std::string name;
    std::uint64_t announced;
    std::vector<std::string> frames;
    std::string line, part, kept;
  };
  const std::string mega(1'000'000, 'm');
  const Case cases[] = {
      {"a.txt",
       5000,
       {std::string(1000, 'f')},
       "File a.txt did not arrive whole: 1000 of 5000 bytes. Kept as a.txt.part.",
       "a.txt.part",
       std::string(1000, 'f')},
      {"sub/b.txt",
       3,
       {"abc", "def"},
       "File sub/b.txt did not arrive whole: 6 of 3 bytes. Kept as sub/b.txt.part.",
       "sub/b.txt.part",
       "abc"},
      {"one.txt",
       3,
       {"abcd"},
       "File one.txt did not arrive whole: 4 of 3 bytes. Kept as one.txt.part.",
       "one.txt.part",
       "abc"},
      {"mega.bin",
       10,
       {mega, mega, mega},
       "File mega.bin did not arrive whole: 3000000 of 10 bytes. Kept as mega.bin.part.",
       "mega.bin.part",
       mega.substr(0, 10)},
  };
  for (const auto& c : cases) {
    testing::TempDir folder;
    testing::RecordingUI ui;
    std::uint64_t confirmation = 9;
    auto result = receive(
        ui,
        [&](StreamPeer& p) {
          p.details(c.name, c.announced);
          p.get();
          for (const auto& f : c.frames)
            p.frame(f);
          p.put(0);
          confirmation = p.get();
          p.put(1);
        },
        false, folder.path());
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(*result, receiving::Received::incomplete);
    EXPECT_EQ(confirmation, 1u);
    EXPECT_EQ(read_file(folder / c.part), c.kept) << c.name;
    EXPECT_FALSE(fs::exists(folder / c.name));
    const auto got = ui.messages();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2], c.line);
    EXPECT_EQ(got[3].rfind("Receiving took ", 0), 0u);
  }
}

// Data an earlier transfer left under ".part" is never written over: the file takes the next
// free name, whose ".part" is free as well.
TEST_F(StreamFiles, LeftoverPartIsNeverOverwritten) {
  // One file, "a.txt", sent whole.
  const auto send_hello = [](StreamPeer& p) {
    p.details("a.txt", 5);
    p.get();
    p.frame("hello");
    p.put(0);
    p.get();
    p.put(1);
  };
  struct Case {
    std::vector<std::string> present;
    std::string written;
  };
  const Case cases[] = {
      {{"a.txt.part"}, "(1) a.txt"},
      {{"a.txt.part", "(1) a.txt.part"}, "(2) (1) a.txt"},
      {{"a.txt", "(1) a.txt.part"}, "(2) (1) a.txt"},
  };
  for (const auto& c : cases) {
    testing::TempDir folder;
    for (const auto& name : c.present)
      write_file(folder / name, "left " + name);
    testing::RecordingUI ui;
    auto result = receive(ui, send_hello, false, folder.path());
    ASSERT_TRUE(result) << c.written << ": " << result.error().message;
    EXPECT_EQ(read_file(folder / c.written), "hello");
    for (const auto& name : c.present)
      EXPECT_EQ(read_file(folder / name), "left " + name);
    EXPECT_EQ(entries(folder.path()).size(), c.present.size() + 1) << c.written;
  }
  // Anything under the ".part" name holds it: a folder, or a link to nowhere, as well as a file.
  for (const bool folder_part : {true, false}) {
    testing::TempDir folder;
    if (folder_part)
      fs::create_directory(folder / "a.txt.part");
    else
      fs::create_symlink(folder / "nowhere", folder / "a.txt.part");
    testing::RecordingUI ui;
    auto result = receive(ui, send_hello, false, folder.path());
    ASSERT_TRUE(result) << folder_part << ": " << result.error().message;
    EXPECT_EQ(read_file(folder / "(1) a.txt"), "hello") << folder_part;
    EXPECT_FALSE(fs::exists(folder / "a.txt")) << folder_part;
    EXPECT_EQ(entries(folder.path()).size(), 2u) << folder_part;
  }
}

// The final name is given without replacing anything: a file that took it while the data
// arrived stays, and the new one moves on to the next free name.
TEST_F(StreamFiles, FinalNameTakenMeanwhileMovesOn) {
  testing::RecordingUI ui;
  auto result = receive(ui, [&](StreamPeer& p) {
    p.details("a.txt", 5);
    p.get();
    p.frame("hello");
    write_file(dst / "a.txt", "mine");
    p.put(0);
    p.get();
    p.put(1);
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_file(dst / "a.txt"), "mine");
  EXPECT_EQ(read_file(dst / "(1) a.txt"), "hello");
  EXPECT_EQ(entries(dst), (std::vector<std::string>{"(1) a.txt", "a.txt"}));
  EXPECT_EQ(ui.messages()[2], "Received file (1) a.txt. Size: 5 bytes.");
}

// Something put in the ".part" file's place while the data arrives (by someone who may write to
// the receive folder) never becomes the final file: the file fails, the final name is left as
// the rename made it, and nothing outside the folder is read, written or moved.
TEST_F(StreamFiles, PartFileSwappedBeforeTheEndMarkerFailsTheFile) {
  struct Case {
    std::string name;
    std::function<void()> swap;
  };
  const Case cases[] = {
      {"a symbolic link out of the folder",
       [&] {
         fs::rename(dst / "a.txt.part", root / "moved");
         fs::create_symlink(outside / "target.txt", dst / "a.txt.part");
       }},
      {"another file",
       [&] {
         fs::rename(dst / "a.txt.part", root / "moved");
         write_file(dst / "a.txt.part", "forged");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dst);
    fs::create_directories(dst);
    fs::remove(root / "moved");
    write_file(outside / "target.txt", "secret");
    testing::RecordingUI ui;
    bool confirmed = true;
    auto result = receive(ui, [&](StreamPeer& p) {
      p.details("a.txt", 5);
      p.get();
      p.frame("hello");
      ASSERT_TRUE(testing::wait_until([&] {
        std::error_code ec;
        return fs::file_size(dst / "a.txt.part", ec) == 5;
      }));
      c.swap();
      p.put(0);
      confirmed = !p.closed_without_more();
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "a.txt is not the file that was written: something took the place of a.txt.part "
              "while the data arrived. Neither was touched further.");
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(read_file(outside / "target.txt"), "secret");
    EXPECT_EQ(entries(outside), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(read_file(root / "moved"), "hello");
    EXPECT_EQ(entries(dst), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(fs::is_symlink(dst / "a.txt"), c.name.starts_with("a symbolic"));
    for (const auto& line : ui.messages())
      EXPECT_FALSE(line.starts_with("Received file")) << line;
  }
}

// A name shortened to fit keeps its extension and never ends inside a UTF-8 character.
TEST_F(StreamFiles, ShortenedNamesKeepTheirExtension) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  std::string accents;
  for (int i = 0; i < 130; ++i)
    accents += e;
  const std::string accents_cut = accents.substr(0, 250);  // 125 whole characters
  struct Case {
    std::string name, shortened;
  };
  const Case cases[] = {
      {"abc.txt", "abc.txt"},
      {std::string(300, 'x') + ".txt", std::string(251, 'x') + ".txt"},
      {accents + ".txt", accents_cut + ".txt"},
      {std::string(300, 'y'), std::string(255, 'y')},
      {"a." + std::string(300, 'z'), ("a." + std::string(300, 'z')).substr(0, 255)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(receiving::shorten_stem(c.name, receiving::name_limit), c.shortened) << c.name.size();
  }
  const std::string long_name = std::string(253, 'x').replace(249, 4, ".txt");
  const std::string part = receiving::part_name(long_name);
  EXPECT_EQ(part.size(), 255u);
  EXPECT_EQ(part, std::string(246, 'x') + ".txt.part");
  EXPECT_EQ(receiving::part_name("a.txt"), "a.txt.part");
}

// The same name received again and again, or one that already fills most of the limit, gets
// free names that stay within 255 bytes, each keeping the extension.
TEST_F(StreamFiles, FreeNamesStayWithinTheNameLimit) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  auto accents = [&](int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += e;
    return text;
  };
  struct Case {
    std::string name;
    int times;
    std::string ending;                 // every name keeps it
    std::vector<std::string> expected;  // when given, exactly these names
  };
  const Case cases[] = {
      {"report.txt", 80, "report.txt", {}},
      // 253 bytes: each prefix costs the stem whole characters, the extension stays.
      {accents(124) + "x.txt",
       3,
       ".txt",
       {"(1) " + accents(123) + ".txt", "(2) (1) " + accents(121) + ".txt",
        accents(124) + "x.txt"}},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.name.size(), 253u);
    testing::TempDir folder;
    for (int i = 0; i < c.times; ++i) {
      // Each content has its own length, so the existence check never takes it for a copy.
      const std::string content(static_cast<std::size_t>(i) + 1, 'a');
      testing::RecordingUI ui;
      auto result = receive(
          ui,
          [&](StreamPeer& p) {
            p.details(c.name, content.size());
            p.get();
            p.frame(content);
            p.put(0);
            p.get();
            p.put(1);
          },
          false, folder.path());
      ASSERT_TRUE(result) << c.name.size() << " #" << i << ": " << result.error().message;
    }
    const auto names = entries(folder.path());
    ASSERT_EQ(names.size(), static_cast<std::size_t>(c.times));
    EXPECT_TRUE(fs::exists(folder / c.name));
    for (const auto& name : names) {
      EXPECT_LE(name.size(), receiving::name_limit) << name;
      EXPECT_TRUE(name.ends_with(c.ending)) << name;
      EXPECT_EQ(utils::from_utf8_lossy(name), name);
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(names, c.expected);
    }
  }
}

// A sender's UI that changes the file's size once the sender has taken it, as another program
// writing to the file at that moment would.
class ResizingUI : public testing::RecordingUI {
 public:
  ResizingUI(fs::path file, std::uintmax_t size) : file_(std::move(file)), size_(size) {}
  void output(std::string_view message) override {
    if (message.starts_with("File size"))
      fs::resize_file(file_, size_);
    RecordingUI::output(message);
  }

 private:
  fs::path file_;
  std::uintmax_t size_;
};

// A file that grows after its size was taken is sent up to that size and named as sent
// incomplete; the receiver holds exactly the announced bytes.
TEST_F(StreamFiles, FileThatGrowsIsSentIncomplete) {
  write_file(src / "a.bin", testing::pattern(1'000'000));
  ResizingUI sender(src / "a.bin", 1'200'000);
  testing::RecordingUI receiver;
  auto [a, b] = make_socket_pair(io);
  auto [sent, received] =
      testing::run_both(io, then_close(sending::send_file(src / "a.bin", src, kKey, a, sender), a),
                        then_close(receiving::receive_file(dst, kKey, b, receiver, true), b));
  ASSERT_TRUE(sent) << sent.error().message;
  ASSERT_TRUE(received) << received.error().message;
  EXPECT_EQ(*sent, sending::Sent::incomplete);
  EXPECT_EQ(*received, receiving::Received::whole);
  EXPECT_EQ(sender.messages()[1],
            "File a.bin was sent incomplete: it grew while it was sent, only its first 1000000 "
            "bytes went out.");
  EXPECT_EQ(read_file(dst / "a.bin"), testing::pattern(1'000'000));
}

// A receiver that ends the connection in the middle of a file or before its confirmation fails
// the file with the other device's end of the stream: its kind and the code that says so
// (the transfer turns that into the likely causes).
TEST_F(StreamFiles, SenderNamesWhyTheReceiverStopped) {
  write_file(src / "a.txt", "hello");
  struct Case {
    const char* what;
    std::function<void(StreamPeer&)> script;
  };
  const Case cases[] = {
      {"before the existence answer", [](StreamPeer& p) { p.get_bytes(8 + 5 + 8); }},
      {"before the confirmation",
       [](StreamPeer& p) {
         p.get_bytes(8 + 5 + 8);
         p.put(0);
         p.get_bytes(p.get());
         p.get();
       }},
  };
  for (const auto& c : cases) {
    auto [engine, peer] = make_socket_pair(io);
    testing::RecordingUI ui;
    auto result = run_against(
        io, then_close(sending::send_file(src / "a.txt", src, kKey, engine, ui), engine),
        std::move(peer), [&](tcp::socket& s) {
          StreamPeer p{s};
          c.script(p);
        });
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, "End of file") << c.what;
    EXPECT_EQ(result.error().kind, ErrorKind::Peer) << c.what;
    EXPECT_EQ(result.error().code, asio::error::eof) << c.what;
  }
}

// The file has arrived only when the receiver confirms it: a receiver that answers 300 ms
// after the last chunk makes the sender's time at least that long, and its speed that low.
TEST_F(StreamFiles, SendersTimeRunsUntilTheConfirmation) {
  write_file(src / "a.txt", "hello");
  auto [engine, peer] = make_socket_pair(io);
  testing::RecordingUI ui;
  auto result =
      run_against(io, then_close(sending::send_file(src / "a.txt", src, kKey, engine, ui), engine),
                  std::move(peer), [&](tcp::socket& s) {
                    StreamPeer p{s};
                    p.get_bytes(8 + 5 + 8);
                    p.put(0);
                    p.get_bytes(p.get());
                    EXPECT_EQ(p.get(), 0u);  // the end marker
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    p.put(1);
                    p.get();
                  });
  ASSERT_TRUE(result) << result.error().message;
  const auto lines = ui.messages();
  const auto took = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Sending took ");
  });
  ASSERT_NE(took, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_GE(std::stod(took->substr(13)), 0.3) << *took;
  ASSERT_NE(took + 1, lines.end());
  // 5 bytes in 0.3 s or more: at most 0.000133 Mbit/s.
  EXPECT_EQ(*(took + 1), "Speed: 0.00mbps");
}

// Names that could reach outside the receive folder are refused before anything on the disk is
// looked at: no existence answer goes back, nothing is created anywhere.
TEST_F(StreamFiles, HostileNamesAreRefused) {
  write_file(outside / "x", "abc");
  struct Case {
    std::string name, reason;
  };
  const Case cases[] = {
      {(outside / "x").string(), "it is an absolute path"},
      {"../outside/x", "it leads out of the receive folder"},
      {"a/../../outside/x", "it leads out of the receive folder"},
      {"a/..", "it leads out of the receive folder"},
      {"", "it is empty"},
      {std::string("a\0b", 3), "it contains a NUL byte"},
      {"a/", "it names a folder, not a file"},
      {".", "it names a folder, not a file"},
  };
  for (const auto& c : cases) {
    testing::RecordingUI ui;
    bool answered = true;
    auto result = receive(ui, [&](StreamPeer& p) {
      p.details(c.name, 3);
      answered = !p.closed_without_more();
    });
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, "Refused the peer's file name: " + c.reason) << c.name;
    EXPECT_FALSE(answered) << c.name;
  }
  EXPECT_TRUE(entries(dst).empty());
  EXPECT_EQ(entries(outside), std::vector<std::string>{"x"});
  EXPECT_EQ(entries(root.path()), (std::vector<std::string>{"dst", "outside", "src"}));
}

// Links planted inside the receive folder lead neither the existence check nor a write outside.
TEST_F(StreamFiles, LinksInsideTheFolderAreNotFollowed) {
  write_file(outside / "x.txt", "hello");
  fs::create_directory_symlink(outside, dst / "link");
  fs::create_symlink(outside / "x.txt", dst / "a.txt");
  fs::create_symlink(outside / "new.txt", dst / "dangling.txt");

  struct Case {
    std::string name, error, written;
  };
  const Case cases[] = {
      {"link/x.txt", "Refusing to follow the symbolic link \"link\" in the receive folder", ""},
      {"a.txt", "", "(1) a.txt"},
      {"dangling.txt", "", "(1) dangling.txt"},
  };
  for (const auto& c : cases) {
    testing::RecordingUI ui;
    std::uint64_t candidate = 9;
    auto result = receive(ui, [&](StreamPeer& p) {
      p.details(c.name, 5);
      candidate = p.get();
      if (!c.error.empty())
        return;
      p.frame("HELLO");
      p.put(0);
      p.get();
      p.put(1);
    });
    EXPECT_EQ(candidate, 0u) << c.name;  // the same 5 bytes outside are never a candidate
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(read_file(dst / c.written), "HELLO");
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, c.error);
    }
  }
  EXPECT_EQ(entries(outside), std::vector<std::string>{"x.txt"});
  EXPECT_EQ(read_file(outside / "x.txt"), "hello");
  EXPECT_TRUE(fs::is_symlink(dst / "a.txt"));
}

// The wait is two seconds in the program; here it is shortened, and a sender that stays without
// acknowledging holds its end open until the receiver has given up and closed its own.
TEST_F(StreamFiles, AcknowledgementOfTheLastFileIsAwaitedTwoSeconds) {
  using namespace std::chrono_literals;
  EXPECT_EQ(receiving::last_acknowledgement_limit, 2s);
  constexpr auto limit = 50ms;
  struct Case {
    bool last_file;
    bool acknowledge;
    bool peer_stays;
    std::string error;
    bool gave_up;
  };
  const Case cases[] = {
      {true, false, true, "", true},
      {true, true, false, "", false},
      {true, false, false, "End of file", false},
      {false, false, false, "End of file", false},
  };
  for (const auto& c : cases) {
    testing::TempDir folder;
    testing::RecordingUI ui;
    const auto start = std::chrono::steady_clock::now();
    auto result = receive(
        ui,
        [&](StreamPeer& p) {
          p.details("a.txt", 3);
          p.get();
          p.frame("abc");
          p.put(0);
          p.get();
          if (c.acknowledge)
            p.put(1);
          if (c.peer_stays) {
            EXPECT_TRUE(p.closed_without_more());
          }
        },
        c.last_file, folder.path(), ConnectionLimits{.last_acknowledgement = limit});
    const auto waited = std::chrono::steady_clock::now() - start;
    const auto messages = ui.messages();
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_EQ(messages.back() == "Didn't receive confirmation", c.gave_up);
    if (c.gave_up) {
      EXPECT_GE(waited, limit);
    }
    EXPECT_EQ(read_file(folder / "a.txt"), "abc");
  }
}

TEST_F(StreamFiles, SenderFailsWhenThePrefixDoesNotLead) {
  write_file(outside / "a.txt", "abc");
  auto [engine, peer] = make_socket_pair(io);
  testing::RecordingUI ui;
  bool silent = false;
  auto result = run_against(
      io, then_close(sending::send_file(outside / "a.txt", src, kKey, engine, ui), engine),
      std::move(peer), [&](tcp::socket& s) { silent = StreamPeer{s}.closed_without_more(); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Prefix not found in the file's path");
  EXPECT_EQ(ui.messages(), std::vector<std::string>{"File size: 3 bytes"});
  EXPECT_TRUE(silent);
}

// The file shrinks between taking its size and reading it: what is there is sent, then
// "Hit EOF" and the normal end; the receiver keeps the shorter file.
TEST_F(StreamFiles, FileThatShrinksEndsWithHitEof) {
  write_file(src / "a.bin", testing::pattern(2'500'000));
  ResizingUI sender(src / "a.bin", 1'500'000);
  testing::RecordingUI receiver;
  auto [a, b] = make_socket_pair(io);
  auto [sent, received] =
      testing::run_both(io, then_close(sending::send_file(src / "a.bin", src, kKey, a, sender), a),
                        then_close(receiving::receive_file(dst, kKey, b, receiver, true), b));
  ASSERT_TRUE(sent) << sent.error().message;
  ASSERT_TRUE(received) << received.error().message;
  EXPECT_EQ(*sent, sending::Sent::incomplete);
  EXPECT_EQ(*received, receiving::Received::incomplete);
  EXPECT_EQ(sender.messages()[1], "Hit EOF");
  EXPECT_EQ(sender.messages()[2],
            "File a.bin was sent incomplete: it shrank while it was sent, 1500000 of 2500000 "
            "bytes went out.");
  EXPECT_EQ(sender.progress(), (std::vector<int>{40, 60, 100}));
  EXPECT_EQ(receiver.progress(), (std::vector<int>{40, 60, 100}));
  EXPECT_EQ(receiver.messages()[2],
            "File a.bin did not arrive whole: 1500000 of 2500000 bytes. Kept as a.bin.part.");
  EXPECT_EQ(read_file(dst / "a.bin.part"), testing::pattern(2'500'000).substr(0, 1'500'000));
  EXPECT_FALSE(fs::exists(dst / "a.bin"));
}

// Cancelling the transfer mid-file stops the receiver at its next wait: the part already
// written stays on the disk under the ".part" name and the file is closed.
TEST_F(StreamFiles, AbortedReceiveLeavesThePartialFileClosed) {
  Runtime runtime(2);
  auto [engine, peer] = make_socket_pair(runtime.context());
  testing::RecordingUI ui;
  std::atomic<bool> returned{false};
  TaskHandle task = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
    (void)co_await receiving::receive_file(dst, kKey, engine, ui, false);
    returned = true;
  });
  StreamPeer p{peer};
  p.details("a.txt", 6);
  p.get();
  p.frame("abc");
  ASSERT_TRUE(testing::wait_until([&] { return !ui.progress().empty(); }));
  task.abort();
  ASSERT_TRUE(testing::wait_until([&] { return task.finished(); }));
  EXPECT_FALSE(returned);
  EXPECT_EQ(read_file(dst / "a.txt.part"), "abc");
  EXPECT_FALSE(fs::exists(dst / "a.txt"));
  EXPECT_EQ(ui.messages().size(), 2u);  // the name and size lines only
  const fs::path written = fs::canonical(dst / "a.txt.part");
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(fd.path(), ec), written) << "still open";
  }
}

// Aborted while it waits for the last acknowledgement, the receiver ends there: it neither
// reports the missing acknowledgement nor returns.
TEST_F(StreamFiles, AbortDuringTheAcknowledgementWaitEndsTheReceiver) {
  Runtime runtime(2);
  auto [engine, peer] = make_socket_pair(runtime.context());
  testing::RecordingUI ui;
  std::atomic<bool> returned{false};
  TaskHandle task = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
    (void)co_await receiving::receive_file(dst, kKey, engine, ui, true);
    returned = true;
  });
  StreamPeer p{peer};
  p.details("a.txt", 3);
  p.get();
  p.frame("abc");
  p.put(0);
  p.get();  // the confirmation: the receiver now waits for the acknowledgement
  task.abort();
  ASSERT_TRUE(testing::wait_until([&] { return task.finished(); }));
  EXPECT_FALSE(returned);
  EXPECT_EQ(ui.count("output:Didn't receive confirmation"), 0);
  EXPECT_EQ(read_file(dst / "a.txt"), "abc");
}

}  // namespace
}  // namespace skyloom
