// Sealed frames over a real connection: what arrives intact opens in order, and whatever an
// attacker on the path or a broken peer does to the stream is refused and named.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/write.hpp>

#include "support/loopback.hpp"
#include "wire/frames.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

const wire::Key key_a = [] {
  wire::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}();
const wire::Key key_b = [] {
  wire::Key k = key_a;
  k[31] ^= 1;
  return k;
}();

const wire::Patience patience{5s, "a frame was expected"};

Bytes plaintext(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(seed + i * 13);
  return out;
}

// One sealed frame, as it crosses the wire.
Bytes seal(wire::FrameSealer& sealer, const Bytes& data) {
  Bytes room(wire::frame_header_size + data.size() + wire::frame_tag_size);
  std::copy(data.begin(), data.end(), room.begin() + wire::frame_header_size);
  auto sealed = sealer.seal(room, data.size());
  EXPECT_TRUE(sealed) << sealed.error().message;
  return Bytes(sealed->begin(), sealed->end());
}

struct Reading {
  std::vector<Bytes> frames;
  // Set when the reading ended in an error rather than at the end of the stream.
  std::optional<Error> error;
  std::size_t buffer_capacity = 0;
};

// Reads frames until the end of the stream or the first error.
asio::awaitable<Reading> read_all(tcp::socket& socket, const wire::Key& key) {
  wire::FrameOpener opener(key);
  Reading reading;
  std::vector<std::uint8_t> buffer;
  for (;;) {
    auto frame = co_await wire::read_frame(socket, opener, buffer, patience);
    reading.buffer_capacity = buffer.capacity();
    if (!frame) {
      reading.error = frame.error();
      co_return reading;
    }
    if (!*frame)
      co_return reading;
    reading.frames.emplace_back((*frame)->begin(), (*frame)->end());
  }
}

Reading read_stream(const Bytes& stream, const wire::Key& key = key_a) {
  asio::io_context io;
  auto [ours, theirs] = testing::make_socket_pair(io);
  return testing::run_against(io, read_all(ours, key), std::move(theirs),
                              [&stream](tcp::socket& s) { asio::write(s, asio::buffer(stream)); });
}

Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Frames, SeveralFramesOfEverySizeCrossInOrder) {
  const std::vector<Bytes> sent = {plaintext(1, 1), plaintext(100, 2),
                                   plaintext(wire::max_frame_plaintext, 3), plaintext(5, 4),
                                   plaintext(70'000, 5)};
  wire::FrameSealer sealer(key_a);
  ASSERT_TRUE(sealer.ready());
  std::vector<Bytes> frames;
  for (const auto& p : sent)
    frames.push_back(seal(sealer, p));
  EXPECT_EQ(sealer.count(), sent.size());
  // The header is the length of what follows; nothing of the plaintext shows.
  EXPECT_EQ(frames[0].size(), 4u + 1 + 16);
  EXPECT_EQ(Bytes(frames[0].begin(), frames[0].begin() + 4), (Bytes{0, 0, 0, 17}));
  EXPECT_EQ(Bytes(frames[2].begin(), frames[2].begin() + 4), (Bytes{0x00, 0x10, 0x00, 0x50}));
  EXPECT_EQ(std::search(frames[1].begin(), frames[1].end(), sent[1].begin(), sent[1].end()),
            frames[1].end());

  const auto reading = read_stream(join(frames));
  ASSERT_FALSE(reading.error) << reading.error->message;
  EXPECT_EQ(reading.frames, sent);
}

// Every frame is bound to its place in its direction: the same plaintext sealed twice differs,
// and a frame only opens at its own count.
TEST(Frames, TamperingIsDetectedAndNamed) {
  std::vector<Bytes> f;
  {
    wire::FrameSealer sealer(key_a);
    for (std::uint8_t i = 0; i < 70; ++i)
      f.push_back(seal(sealer, plaintext(40, i)));
  }
  EXPECT_NE(Bytes(f[0].begin() + 4, f[0].end()), Bytes(f[1].begin() + 4, f[1].end()));
  const auto altered = [](Bytes frame, std::size_t at) {
    frame[at] ^= 0x40;
    return frame;
  };
  struct Case {
    const char* what;
    Bytes stream;
    std::size_t frames_before;
    std::string text;
    wire::Key key = key_a;
  };
  const std::string failed = " from the other device failed authentication: ";
  const Case cases[] = {
      {"replayed", join({f[0], f[1], f[1]}), 2,
       "frame 3" + failed + "it was replayed or reordered on the way"},
      {"swapped", join({f[1], f[0]}), 0,
       "frame 1" + failed + "frames before it were dropped or reordered on the way"},
      {"dropped", join({f[0], f[2], f[3]}), 1,
       "frame 2" + failed + "frames before it were dropped or reordered on the way"},
      {"one of many dropped far back", join({f[0], f[1], f[66]}), 2,
       "frame 3" + failed + "frames before it were dropped or reordered on the way"},
      {"ciphertext altered", join({f[0], altered(f[1], 10)}), 1,
       "frame 2" + failed + "it was altered on the way"},
      {"tag altered", join({f[0], altered(f[1], f[1].size() - 1)}), 1,
       "frame 2" + failed + "it was altered on the way"},
      // The length is associated data: the same bytes under another length do not open.
      {"length altered", join({f[0], Bytes{0, 0, 0, 55}, Bytes(f[1].begin() + 4, f[1].end())}), 1,
       "frame 2" + failed + "it was altered on the way"},
      {"another key", join({f[0]}), 0, "frame 1" + failed + "it was altered on the way", key_b},
      {"cut inside the header", join({f[0], Bytes{0, 0}}), 1,
       "the other device closed the connection in the middle of a frame"},
      {"cut inside the body", join({f[0], Bytes(f[1].begin(), f[1].end() - 3)}), 1,
       "the other device closed the connection in the middle of a frame"},
  };
  for (const auto& c : cases) {
    const auto reading = read_stream(c.stream, c.key);
    ASSERT_TRUE(reading.error) << c.what;
    EXPECT_EQ(reading.error->message, c.text) << c.what;
    EXPECT_EQ(reading.error->kind, ErrorKind::Peer) << c.what;
    EXPECT_EQ(reading.frames.size(), c.frames_before) << c.what;
  }
}

// A length outside the frame's bounds is refused from the header alone: nothing is allocated
// for it and the body is never read.
TEST(Frames, LengthsOutOfBoundsAreRefusedBeforeAnything) {
  EXPECT_EQ(wire::frame_length(std::array<std::uint8_t, 4>{0, 0, 0, 17}).value(), 17u);
  EXPECT_EQ(wire::frame_length(std::array<std::uint8_t, 4>{0x00, 0x10, 0x00, 0x50}).value(),
            wire::max_frame_length);
  const std::array<std::uint8_t, 4> refused[] = {
      {0, 0, 0, 0}, {0, 0, 0, 16}, {0x00, 0x10, 0x00, 0x51}, {0xff, 0xff, 0xff, 0xff}};
  for (const auto& header : refused) {
    const auto reading = read_stream(Bytes(header.begin(), header.end()));
    ASSERT_TRUE(reading.error);
    EXPECT_EQ(reading.error->kind, ErrorKind::Peer);
    EXPECT_NE(reading.error->message.find("a frame holds 17 to 1048656"), std::string::npos)
        << reading.error->message;
    EXPECT_EQ(reading.buffer_capacity, 0u);
  }
}

TEST(Frames, TheEndOfTheStreamBetweenFramesIsNoFrame) {
  wire::FrameSealer sealer(key_a);
  const Bytes one = seal(sealer, plaintext(3, 9));
  const auto empty = read_stream({});
  EXPECT_FALSE(empty.error);
  EXPECT_TRUE(empty.frames.empty());
  const auto after_one = read_stream(one);
  EXPECT_FALSE(after_one.error);
  EXPECT_EQ(after_one.frames.size(), 1u);
}

TEST(Frames, AFailedOpenerStaysFailed) {
  wire::FrameSealer sealer(key_a);
  const Bytes good = seal(sealer, plaintext(8, 1));
  Bytes bad = good;
  bad[6] ^= 1;
  wire::FrameOpener opener(key_a);
  std::array<std::uint8_t, 4> header{};
  std::copy(bad.begin(), bad.begin() + 4, header.begin());
  Bytes body(bad.begin() + 4, bad.end());
  EXPECT_FALSE(opener.open(header, body));
  body.assign(good.begin() + 4, good.end());
  EXPECT_FALSE(opener.open(header, body));
  EXPECT_EQ(opener.count(), 0u);
}

}  // namespace
}  // namespace skyloom
