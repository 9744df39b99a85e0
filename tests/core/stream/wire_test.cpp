#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/stream/stream_peer.hpp"
#include "stream/chunk.hpp"
#include "stream/file_details.hpp"
#include "stream/receiving.hpp"
#include "stream/sending.hpp"
#include "support/loopback.hpp"
#include "support/recording_ui.hpp"
#include "support/tcp_segments.hpp"
#include "support/temp_dir.hpp"

namespace skyloom {
namespace {

using asio::ip::tcp;
using testing::kKey;
using testing::kOtherKey;
using testing::make_socket_pair;
using testing::run_against;
using testing::StreamPeer;
using testing::then_close;

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string u64_hex(std::uint64_t value) {
  const wire::U64Bytes bytes = wire::encode_u64(value);
  return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST(Cipher, SealsAndOpensInPlaceWithAFreshNonceEachTime) {
  Cipher sender(kKey), receiver(kKey);
  const std::string text = "the quick brown fox";
  std::vector<std::uint8_t> a(text.size() + 28), b(text.size() + 28);
  ASSERT_TRUE(sender.seal(testing::bytes_of(text), a));
  ASSERT_TRUE(sender.seal(testing::bytes_of(text), b));
  EXPECT_NE(std::vector(a.begin(), a.begin() + 12), std::vector(b.begin(), b.begin() + 12));
  auto plain = receiver.open(a);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), text);
  // One instance can also open what it sealed itself.
  auto again = sender.open(b);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::string(again->begin(), again->end()), text);
}

TEST(Cipher, RefusesAlteredShortAndForeignBodies) {
  Cipher sender(kKey);
  std::vector<std::uint8_t> body(3 + 28);
  ASSERT_TRUE(sender.seal(testing::bytes_of("abc"), body));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> body;
    const wire::Key* key;
  };
  auto flip = [&](std::size_t at) {
    auto copy = body;
    copy[at] ^= 0x80;
    return copy;
  };
  const Case cases[] = {
      {"other key", body, &kOtherKey},
      {"nonce", flip(0), &kKey},
      {"ciphertext", flip(13), &kKey},
      {"tag", flip(body.size() - 1), &kKey},
      {"27 bytes", std::vector<std::uint8_t>(27), &kKey},
      {"11 bytes", std::vector<std::uint8_t>(11), &kKey},
      {"empty", {}, &kKey},
  };
  for (auto c : cases) {
    Cipher receiver(*c.key);
    auto plain = receiver.open(c.body);
    ASSERT_FALSE(plain) << c.what;
    EXPECT_EQ(plain.error().message, Cipher::authentication_failed) << c.what;
  }
}

// Steps 1 to 10 for a 3-byte a.txt that the receiver does not hold, as the sender writes them.
TEST(StreamWire, SenderWritesTheExactBytesOfTheExample) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "xyz");
  asio::io_context io;
  auto [engine, peer] = make_socket_pair(io);
  testing::RecordingUI ui;
  std::string head, length, body, end, after;
  bool nothing_more = false;
  auto result = run_against(
      io, then_close(sending::send_file(dir / "a.txt", dir.path(), kKey, engine, ui), engine),
      std::move(peer), [&](tcp::socket& s) {
        StreamPeer p{s};
        head = p.get_bytes(8 + 5 + 8);
        p.put(0);
        length = p.get_bytes(8);
        body = p.get_bytes(31);
        end = p.get_bytes(8);
        p.put(1);
        after = p.get_bytes(8);
        nothing_more = p.closed_without_more();
      });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(hex(head), "0000000000000005" + hex("a.txt") + "0000000000000003");
  EXPECT_EQ(hex(length), "000000000000001f");
  EXPECT_EQ(hex(end), "0000000000000000");
  EXPECT_EQ(hex(after), "0000000000000001");
  EXPECT_TRUE(nothing_more);
  std::vector<std::uint8_t> sealed(body.begin(), body.end());
  Cipher cipher(kKey);
  auto plain = cipher.open(sealed);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "xyz");
}

// Between two files the acknowledgement leaves with the next file's details; the peer reads
// the same bytes, in the same order, as when each was written alone, and the last file's
// acknowledgement is not held back.
TEST(StreamWire, AnAcknowledgementCarriedByTheNextDetailsKeepsTheBytes) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "xyz");
  testing::write_file(dir / "b.txt", "hello");
  asio::io_context io;
  auto [engine, peer] = make_socket_pair(io);
  testing::RecordingUI ui;
  auto both = [&]() -> asio::awaitable<Result<sending::Sent>> {
    sending::Acknowledgement acknowledgement{.owed = false, .defer = true};
    auto first =
        co_await sending::send_file(dir / "a.txt", dir.path(), kKey, engine, ui, &acknowledgement);
    if (!first)
      co_return first;
    EXPECT_TRUE(acknowledgement.owed);
    acknowledgement.defer = false;
    auto second =
        co_await sending::send_file(dir / "b.txt", dir.path(), kKey, engine, ui, &acknowledgement);
    EXPECT_FALSE(acknowledgement.owed);
    co_return second;
  };
  std::string first_head, first_end, second_head, second_end, last;
  bool nothing_more = false;
  auto result = run_against(io, then_close(both(), engine), std::move(peer), [&](tcp::socket& s) {
    StreamPeer p{s};
    first_head = p.get_bytes(8 + 5 + 8);
    p.put(0);
    (void)p.get_bytes(8 + 31);
    first_end = p.get_bytes(8);
    p.put(1);
    second_head = p.get_bytes(8 + 8 + 5 + 8);
    p.put(0);
    (void)p.get_bytes(8 + 33);
    second_end = p.get_bytes(8);
    p.put(1);
    last = p.get_bytes(8);
    nothing_more = p.closed_without_more();
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(hex(first_head), "0000000000000005" + hex("a.txt") + "0000000000000003");
  EXPECT_EQ(hex(first_end), "0000000000000000");
  EXPECT_EQ(hex(second_head),
            "0000000000000001"
            "0000000000000005" +
                hex("b.txt") + "0000000000000005");
  EXPECT_EQ(hex(second_end), "0000000000000000");
  EXPECT_EQ(hex(last), "0000000000000001");
  EXPECT_TRUE(nothing_more);
}

TEST(StreamWire, ReceiverAnswersWithTheExactBytesOfTheExample) {
  testing::TempDir dir;
  asio::io_context io;
  auto [engine, peer] = make_socket_pair(io);
  testing::RecordingUI ui;
  std::string candidate, confirmation;
  bool nothing_more = false;
  auto result = run_against(
      io, then_close(receiving::receive_file(dir.path(), kKey, engine, ui, false), engine),
      std::move(peer), [&](tcp::socket& s) {
        StreamPeer p{s};
        p.details("a.txt", 3);
        candidate = p.get_bytes(8);
        p.frame("xyz");
        p.put(0);
        confirmation = p.get_bytes(8);
        p.put(1);
        nothing_more = p.closed_without_more();
      });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(hex(candidate), "0000000000000000");
  EXPECT_EQ(hex(confirmation), "0000000000000001");
  EXPECT_TRUE(nothing_more);
  EXPECT_EQ(testing::read_file(dir / "a.txt"), "xyz");
}

TEST(StreamWire, FileDetailsRoundTripWithEmptyAndInvalidNames) {
  struct Case {
    std::string sent, received;
  };
  const Case cases[] = {{"", ""}, {"sub/f.txt", "sub/f.txt"}, {"a\xff.txt", "a\xEF\xBF\xBD.txt"}};
  for (const auto& c : cases) {
    asio::io_context io;
    auto [engine, peer] = make_socket_pair(io);
    auto details = run_against(io, receiving::receive_file_details(engine), std::move(peer),
                               [&](tcp::socket& s) { StreamPeer{s}.details(c.sent, 42); });
    ASSERT_TRUE(details);
    EXPECT_EQ(details->name, c.received);
    EXPECT_EQ(details->file_size, 42u);
  }
}

// What a peer announces is bounded before anything is allocated or read for it.
TEST(StreamWire, HostileLengthsAreRefusedBeforeAllocating) {
  asio::io_context io;
  {
    auto [engine, peer] = make_socket_pair(io);
    auto details = run_against(io, receiving::receive_file_details(engine), std::move(peer),
                               [](tcp::socket& s) { StreamPeer{s}.put(~0ull); });
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().message,
              "File name of 18446744073709551615 bytes is longer than the limit of 4096 bytes");
  }
  struct Case {
    std::uint64_t length;
    std::string error;
  };
  const Case cases[] = {
      {~0ull, "Chunk of 18446744073709551615 bytes is longer than the limit of 16777216 bytes"},
      {16 * 1024 * 1024 + 1, "Chunk of 16777217 bytes is longer than the limit of 16777216 bytes"},
      {27, std::string(Cipher::authentication_failed) +
               " (a chunk of 27 bytes cannot hold a nonce and a tag)"},
      {5, std::string(Cipher::authentication_failed) +
              " (a chunk of 5 bytes cannot hold a nonce and a tag)"},
  };
  for (const auto& c : cases) {
    auto [engine, peer] = make_socket_pair(io);
    Cipher cipher(kKey);
    FrameBuffer body;
    // The peer stays silent after the length: reading a body would wait for the end of the
    // stream and report that instead.
    auto chunk = run_against(io, receiving::receive_and_decrypt_chunk(cipher, engine, body),
                             std::move(peer), [&](tcp::socket& s) { StreamPeer{s}.put(c.length); });
    ASSERT_FALSE(chunk) << c.length;
    EXPECT_EQ(chunk.error().message, c.error);
    EXPECT_TRUE(body.empty());
  }
}

TEST(StreamWire, ChunkBodiesUpToTheLimitAreRead) {
  for (std::size_t size : {std::size_t{1'000'000}, std::size_t{16 * 1024 * 1024 - 28}}) {
    asio::io_context io;
    auto [engine, peer] = make_socket_pair(io);
    Cipher cipher(kKey);
    FrameBuffer body;
    const std::string text = testing::pattern(size);
    auto chunk = run_against(io, receiving::receive_and_decrypt_chunk(cipher, engine, body),
                             std::move(peer), [&](tcp::socket& s) { StreamPeer{s}.frame(text); });
    ASSERT_TRUE(chunk) << chunk.error().message;
    const auto expected = testing::bytes_of(text);
    EXPECT_TRUE(std::equal(chunk->begin(), chunk->end(), expected.begin(), expected.end()));
  }
}

// Large reads ask the kernel to wake them only when enough bytes are queued. However the bytes
// arrive, a read never waits for more than it still needs, and the next read is woken by a single
// value again. The peer keeps the connection open until it has the reader's answer (a close would
// wake a stuck reader and hide the fault).
TEST(StreamWire, LargeReadsCompleteHoweverTheBytesArrive) {
  constexpr std::size_t size = 300'000;
  const std::string text = testing::pattern(size);
  struct Case {
    const char* what;
    std::size_t piece;  // bytes per write
    std::size_t sent;   // bytes of the large read that are sent at all
    std::string error;
  };
  const Case cases[] = {
      {"at once", size, size, ""},
      {"trickled", 7'000, size, ""},
      {"last byte alone", size - 1, size, ""},
      {"cut short", 7'000, 100'000, "End of file"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto [engine, peer] = make_socket_pair(io);
    std::string got(size, '\0');
    auto reads = [&]() -> asio::awaitable<Result<std::uint64_t>> {
      if (auto r = co_await wire::read_exact(engine, asio::buffer(got)); !r)
        co_return tl::unexpected(r.error());
      auto value = co_await wire::read_u64(engine);
      if (value)
        (void)co_await wire::write_u64(engine, *value + 1);
      co_return value;
    };
    bool answered = false;
    auto value = run_against(io, reads(), std::move(peer), [&](tcp::socket& s) {
      StreamPeer p{s};
      for (std::size_t at = 0; at < c.sent; at += c.piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        p.put_bytes(std::string_view(text).substr(at, std::min(c.piece, c.sent - at)));
      }
      if (c.sent < size)
        return;
      // Sent only once the reader is surely waiting for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      p.put(42);
      pollfd readable{s.native_handle(), POLLIN, 0};
      answered = ::poll(&readable, 1, 10'000) == 1 && p.get() == 43;
    });
    if (!c.error.empty()) {
      ASSERT_FALSE(value) << c.what;
      EXPECT_EQ(value.error().message, c.error) << c.what;
      continue;
    }
    EXPECT_TRUE(answered) << c.what << ": the reader did not see the value in time";
    ASSERT_TRUE(value) << c.what << ": " << value.error().message;
    EXPECT_EQ(*value, 42u) << c.what;
    EXPECT_TRUE(got == text) << c.what;
  }
}

// Each message is written in one call: with no-delay on, a message written piecemeal would
// leave as several segments, each one a packet on the air and a wake-up for the peer. Measured
// on the sending socket, and seen by the peer as one read that takes the whole message.
TEST(StreamWire, EachMessageLeavesAsOneSegmentAndArrivesWhole) {
  struct Case {
    const char* what;
    std::string name;   // for file details
    std::size_t chunk;  // for a frame, when the name is unused
    bool frame;
    bool acknowledge = false;  // details carrying the previous file's acknowledgement
  };
  const Case cases[] = {
      {"details of a.txt", "a.txt", 0, false},
      {"details with an empty name", "", 0, false},
      {"details with the longest name", std::string(wire::max_name_length, 'n'), 0, false},
      {"details behind an acknowledgement", "a.txt", 0, false, true},
      {"frame of 3 bytes", "", 3, true},
      {"frame of 16,000 bytes", "", 16'000, true},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto [engine, peer] = make_socket_pair(io);
    ASSERT_TRUE(wire::tune_connection(engine));
    const auto before = testing::data_segments_sent(engine.native_handle());
    if (!before)
      GTEST_SKIP() << "the kernel does not count the segments it sends";
    const std::string text = testing::pattern(c.chunk);
    Cipher cipher(kKey);
    FrameBuffer body;
    const Status written = testing::run(
        io, c.frame ? sending::encrypt_and_send_chunk(testing::bytes_of(text), cipher, engine, body)
                    : sending::send_file_details(c.name, 42, engine, c.acknowledge));
    ASSERT_TRUE(written) << c.what << ": " << written.error().message;
    EXPECT_EQ(testing::data_segments_sent(engine.native_handle()), *before + 1) << c.what;

    const std::size_t expected =
        c.frame ? 8 + c.chunk + 28 : (c.acknowledge ? 8 : 0) + 8 + c.name.size() + 8;
    pollfd readable{peer.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10'000), 1) << c.what;
    std::string got(expected + 100, '\0');
    const ssize_t n = ::recv(peer.native_handle(), got.data(), got.size(), MSG_DONTWAIT);
    ASSERT_EQ(n, static_cast<ssize_t>(expected)) << c.what;
    got.resize(expected);
    if (!c.frame) {
      EXPECT_EQ(hex(got), (c.acknowledge ? u64_hex(1) : "") + u64_hex(c.name.size()) + hex(c.name) +
                              u64_hex(42))
          << c.what;
      continue;
    }
    EXPECT_EQ(hex(got.substr(0, 8)), u64_hex(c.chunk + 28)) << c.what;
    std::vector<std::uint8_t> sealed(got.begin() + 8, got.end());
    Cipher opener(kKey);
    auto plain = opener.open(sealed);
    ASSERT_TRUE(plain) << c.what;
    EXPECT_TRUE(std::string(plain->begin(), plain->end()) == text) << c.what;
  }
}

// A peer that reads slowly, through small buffers on both ends, makes most writes wait for room:
// a frame is then written partly at once and the rest when the peer has read. Every byte of
// every frame still arrives, in order.
TEST(StreamWire, ASlowReaderReceivesEveryByte) {
  testing::TempDir dir;
  const std::string content = testing::pattern(2'500'000, 7);
  testing::write_file(dir / "big.bin", content);
  asio::io_context io;
  auto [engine, peer] = make_socket_pair(io);
  ASSERT_TRUE(wire::tune_connection(engine));
  const int small = 64 * 1024;
  ASSERT_EQ(::setsockopt(engine.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  testing::RecordingUI ui;
  std::string received;
  std::string details;
  std::uint64_t acknowledgement = 0;
  auto result = run_against(
      io, then_close(sending::send_file(dir / "big.bin", dir.path(), kKey, engine, ui), engine),
      std::move(peer), [&](tcp::socket& s) {
        StreamPeer p{s};
        details = p.get_bytes(8 + 7 + 8);
        p.put(0);
        Cipher cipher(kKey);
        for (;;) {
          const std::uint64_t length = p.get();
          if (length == 0)
            break;
          std::string body;
          // A few kilobytes at a time, with pauses, so the sender keeps finding no room.
          while (body.size() < length) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            body += p.get_bytes(std::min<std::size_t>(16 * 1024, length - body.size()));
          }
          std::vector<std::uint8_t> sealed(body.begin(), body.end());
          auto plain = cipher.open(sealed);
          if (!plain)
            throw std::runtime_error("a frame failed verification");
          received.append(plain->begin(), plain->end());
        }
        p.put(1);
        acknowledgement = p.get();
      });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(hex(details), u64_hex(7) + hex("big.bin") + u64_hex(content.size()));
  EXPECT_EQ(received.size(), content.size());
  EXPECT_TRUE(received == content);
  EXPECT_EQ(acknowledgement, 1u);
}

}  // namespace
}  // namespace skyloom
