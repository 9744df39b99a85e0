/*
 * Pins the exact text of sizes and times, the version check, and the length and alphabet of
 * generated passwords. The hashing tests compare hash_file and hash_open_file with sha256 of the
 * same bytes across block and ring boundaries, from a slowly fed pipe and from a socket whose read
 * times out, and check that failures carry the system's error text. The rest covers one-level
 * folder listing and parent-folder creation.
 */
#include <chrono>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "utils/fs.hpp"
#include "utils/hash_file.hpp"
#include "utils/password.hpp"
#include "utils/readable.hpp"
#include "utils/version.hpp"

namespace skyloom::utils {
namespace {

using skyloom::testing::TempDir;
using skyloom::testing::write_file;
namespace fs = std::filesystem;

// Writes each byte as two lowercase hex digits, high four bits first, to compare digests with
// known strings.
std::string hex(const Sha256& digest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(MakeSizeReadable, Table) {
  // Units step by 1,000, not 1,024, and GB is the largest. The unit is picked before rounding, so
  // 999,999 bytes stay in KB as 1000.00KB. An exact half such as 1.125 gives 1.12, while 1.135
  // gives 1.14.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1'000, "1.00KB"},
      {1'125, "1.12KB"},
      {1'135, "1.14KB"},
      {1'500, "1.50KB"},
      {999'999, "1000.00KB"},
      {1'000'000, "1.00MB"},
      {2'500'000, "2.50MB"},
      {999'999'999, "1000.00MB"},
      {1'000'000'000, "1.00GB"},
      {1'073'741'824, "1.07GB"},
      {18'446'744'073'709'551'615ull, "18446744073.71GB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(make_size_readable(bytes), text) << bytes;
}

TEST(FormatTime, Table) {
  // Up to 60 seconds the text shows seconds only; above that, whole minutes come first. The split
  // is made on the unrounded value, so 59.999 gives 60.00 seconds and 119.999 gives 1 minutes
  // 60.00 seconds.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.00 seconds"},
      {0.25, "0.25 seconds"},
      {0.125, "0.12 seconds"},
      {59.999, "60.00 seconds"},
      {60.0, "60.00 seconds"},
      {60.5, "1 minutes 0.50 seconds"},
      {125.5, "2 minutes 5.50 seconds"},
      {3'600.0, "60 minutes 0.00 seconds"},
      {119.999, "1 minutes 60.00 seconds"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(format_time(seconds), text) << seconds;
}

TEST(IsCompatible, OnlyVersionEight) {
  EXPECT_TRUE(is_compatible(8));
  for (std::uint64_t v : {0ull, 7ull, 9ull, 18446744073709551615ull})
    EXPECT_FALSE(is_compatible(v));
}

TEST(GeneratePassword, LengthAlphabetAndSpread) {
  std::set<std::string> seen;
  std::array<int, 57> counts{};
  constexpr int draws = 20'000;
  for (int i = 0; i < draws; ++i) {
    const std::string pw = generate_password().value();
    ASSERT_EQ(pw.size(), 8u);
    for (char c : pw) {
      const auto at = password_alphabet.find(c);
      ASSERT_NE(at, std::string_view::npos) << pw;
      ++counts[at];
    }
    seen.insert(pw);
  }
  EXPECT_EQ(password_alphabet.size(), 57u);
  for (char c : std::string("01lIO"))
    EXPECT_EQ(password_alphabet.find(c), std::string_view::npos);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(draws));  // collisions are astronomically rare
  // Every character turns up near its fair share (160,000 / 57 ≈ 2,807; 6 sigma ≈ 315).
  for (int c : counts) {
    EXPECT_GT(c, 2'400);
    EXPECT_LT(c, 3'200);
  }
}

TEST(HashFile, KnownDigests) {
  TempDir dir;
  write_file(dir / "empty", "");
  write_file(dir / "abc", "abc");
  // 20,000 bytes: more than two 8,192-byte reads, the last one partial.
  write_file(dir / "big", std::string(20'000, 'a'));
  const std::pair<const char*, const char*> cases[] = {
      {"empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"big", nullptr},
  };
  for (const auto& [name, digest] : cases) {
    auto got = hash_file(dir / name);
    ASSERT_TRUE(got) << got.error().message;
    if (digest) {
      EXPECT_EQ(hex(*got), digest) << name;
    }
  }
  EXPECT_EQ(*hash_file(dir / "big"), sha256(std::string(20'000, 'a')).value());
}

// Larger files are read on a second thread into a ring of 16 blocks of four reads while the
// caller hashes: the digest must not depend on where blocks end or where the ring wraps.
TEST(HashFile, DigestsAcrossBlockBoundaries) {
  TempDir dir;
  // block is four 8,192-byte reads and ring is 16 blocks. The sizes fall one byte short of, on and
  // one past a block, on a full ring, and past the wrap by a partial read and by a block and a
  // byte.
  constexpr std::size_t block = 4 * 8192, ring = 16 * block;
  for (std::size_t size :
       {block - 1, block, block + 1, ring, ring + 8191, ring + block + 1, std::size_t{5'000'000}}) {
    const std::string content = testing::pattern(size);
    write_file(dir / "f", content);
    auto got = hash_file(dir / "f");
    ASSERT_TRUE(got) << size << ": " << got.error().message;
    EXPECT_EQ(*got, sha256(content).value()) << size;
  }
}

// From a pipe the reads come short and the hashing side often waits for the reader; a read that
// fails after several blocks still gives the system's error. A socket with a receive time-out
// stands in for a file whose read fails partway.
TEST(HashFile, SlowAndFailingReadsPartway) {
  const std::string content = testing::pattern(700'000);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The pipe holds less than 700,000 bytes, so the writer runs on its own thread while
  // hash_open_file reads; 50,000-byte pieces with 2 ms pauses make the reads short.
  std::thread writer([&] {
    for (std::size_t at = 0; at < content.size(); at += 50'000) {
      const std::string_view piece = std::string_view(content).substr(at, 50'000);
      ASSERT_EQ(::write(fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fds[1]);
  });
  const auto piped = hash_open_file(fds[0]);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(piped) << piped.error().message;
  EXPECT_EQ(*piped, sha256(content).value());

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // With a 100 ms receive time-out, the read after the 100,000 bytes fails with EAGAIN instead of
  // waiting.
  const timeval limit{0, 100'000};
  ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  ASSERT_EQ(::write(pair[1], content.data(), 100'000), 100'000);  // then nothing more
  const auto stalled = hash_open_file(pair[0]);
  ::close(pair[0]);
  ::close(pair[1]);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message, std::error_code(EAGAIN, std::system_category()).message());
}

TEST(HashFile, ErrorsAreTheSystemsDescription) {
  TempDir dir;
  auto missing = hash_file(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  // Hashing a folder fails with the system's text for it rather than giving a digest.
  auto folder = hash_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Is a directory");
}

TEST(ExpandDir, OneLevelWithoutLinks) {
  TempDir dir;
  write_file(dir / "top" / "file.txt", "x");
  fs::create_directories(dir / "top" / "sub");
  write_file(dir / "top" / "sub" / "deeper.txt", "y");
  fs::create_symlink(dir / "top" / "file.txt", dir / "top" / "link");
  fs::create_directory_symlink(dir / "top" / "sub", dir / "top" / "dirlink");
  ASSERT_EQ(::mkfifo((dir / "top" / "fifo").c_str(), 0600), 0);

  // Only regular files and real folders are listed: the links to a file and to a folder and the
  // FIFO are left out, and nothing below sub is reached.
  const DirListing listing = expand_dir(dir / "top");
  EXPECT_EQ(listing.files, std::vector<std::string>{(dir / "top" / "file.txt").string()});
  EXPECT_EQ(listing.subfolders, std::vector<fs::path>{dir / "top" / "sub"});
}

TEST(ExpandDir, UnreadableFolderGivesNothing) {
  TempDir dir;
  write_file(dir / "plain", "x");
  // A missing path and a plain file both give an empty listing rather than an error.
  for (const fs::path& p : {dir / "missing", dir / "plain"}) {
    const DirListing listing = expand_dir(p);
    EXPECT_TRUE(listing.files.empty());
    EXPECT_TRUE(listing.subfolders.empty());
  }
}

TEST(MakeParentDirectories, Cases) {
  TempDir dir;
  // A bare name and the root have no parent to create, so both succeed.
  EXPECT_TRUE(make_parent_directories("bare-name.txt"));
  EXPECT_TRUE(make_parent_directories("/"));
  ASSERT_TRUE(make_parent_directories(dir / "a" / "b" / "c" / "f.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  // Only the folders are made; the last part is taken as the file and is not created.
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c" / "f.txt"));
  EXPECT_TRUE(make_parent_directories(dir / "a" / "b" / "c" / "f.txt"));  // already there

  write_file(dir / "blocker", "I am a file");
  // A file where a folder is needed makes the call fail with a non-empty message.
  auto blocked = make_parent_directories(dir / "blocker" / "x" / "f.txt");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().message.empty());
}

}  // namespace
}  // namespace skyloom::utils
