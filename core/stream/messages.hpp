#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "wire/frames.hpp"
#include "wire/wire.hpp"

// The messages of the stream protocol's file stream (docs/protocol.md), as they stand in one
// frame's plaintext: a u8 type, then its fields, several to a frame. Reading is strict: an
// unknown type, a field cut off by the frame's end or a length out of bounds is a named
// protocol error (ErrorKind::Peer), and nothing is allocated for what a peer announces.
namespace skyloom::messages {

enum class Type : std::uint8_t {
  transfer = 1,
  file = 2,
  begin = 3,
  data = 4,
  end = 5,
  skip = 6,
  finish = 7,
  answer = 17,
  done = 18,
  finished = 19,
  abort = 127,
};

enum class EndHow : std::uint8_t { whole = 0, shrank = 1, grew = 2 };
enum class AnswerWhat : std::uint8_t { nothing = 0, same_size = 1, part = 2 };
enum class DoneHow : std::uint8_t { received = 0, skipped = 1, incomplete = 2 };
enum class AbortCause : std::uint8_t { cancelled = 1, storage = 2, other = 3 };

// A rule of the protocol the other device broke, named: "the other device broke the protocol:
// {text}" (ErrorKind::Peer).
[[nodiscard]] Error breach(std::string text);

inline constexpr std::size_t max_name_length = 4096;
inline constexpr std::size_t max_abort_text = 1024;
inline constexpr std::size_t data_header_size = 5;  // type, u32 n
// Fixed sizes of the messages that have no variable part.
inline constexpr std::size_t answer_size = 1 + 1 + 8 + wire::digest_size;
inline constexpr std::size_t done_size = 1 + 1 + 8;
inline constexpr std::size_t begin_size = 1 + 8;
inline constexpr std::size_t end_size = 1 + 1 + 8;

struct Transfer {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
struct File {
  std::uint64_t size = 0;
  std::string_view name;
};
struct Begin {
  std::uint64_t offset = 0;
};
struct Data {
  std::span<const std::uint8_t> bytes;
};
struct End {
  EndHow how = EndHow::whole;
  std::uint64_t bytes = 0;
};
struct Skip {};
struct Finish {};
struct Answer {
  AnswerWhat what = AnswerWhat::nothing;
  std::uint64_t length = 0;
  wire::Digest digest{};
};
struct Done {
  DoneHow how = DoneHow::received;
  std::uint64_t bytes = 0;
};
struct Finished {};
struct Abort {
  AbortCause cause = AbortCause::other;
  std::string_view text;
};

using Message =
    std::variant<Transfer, File, Begin, Data, End, Skip, Finish, Answer, Done, Finished, Abort>;

// Which end reads: each accepts only what the other end may send.
enum class Reading { sender_messages, receiver_messages };

// Reads the messages of one frame's plaintext in order; they point into it.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> plaintext, Reading reading)
      : rest_(plaintext), reading_(reading) {}
  [[nodiscard]] bool empty() const { return rest_.empty(); }
  [[nodiscard]] Result<Message> next();

 private:
  std::span<const std::uint8_t> rest_;
  Reading reading_;
};

// Builds one frame: header room, the plaintext of its messages, tag room, sealed in place.
class FrameBuilder {
 public:
  FrameBuilder();

  [[nodiscard]] std::size_t size() const { return used_; }
  [[nodiscard]] bool empty() const { return used_ == 0; }
  [[nodiscard]] std::size_t room() const { return wire::max_frame_plaintext - used_; }

  // Each of these needs room() for the message; the caller flushes first when it lacks it.
  void transfer(const Transfer& m);
  void file(std::uint64_t size, std::string_view name);
  void begin(std::uint64_t offset);
  void end(EndHow how, std::uint64_t bytes);
  void skip();
  void finish();
  void answer(const Answer& m);
  void done(DoneHow how, std::uint64_t bytes);
  void finished();
  void abort(AbortCause cause, std::string_view text);

  // Messages already encoded (a receiver's queue of them), whole.
  void raw(std::span<const std::uint8_t> encoded);

  // A data message's contents go straight where they travel: data_room(n) gives the place for
  // up to n bytes, and commit_data(k) makes the first k (1 to n) of them a message.
  [[nodiscard]] std::span<std::uint8_t> data_room(std::size_t n);
  void commit_data(std::size_t k);

  // Seals the messages into a frame ready to write, and starts the next frame empty. The frame
  // stays valid until the next call to this builder.
  [[nodiscard]] Result<std::span<const std::uint8_t>> seal(wire::FrameSealer& sealer);

  // The size of a file message for a name of this length.
  [[nodiscard]] static constexpr std::size_t file_size(std::size_t name_length) {
    return 1 + 8 + 2 + name_length;
  }
  [[nodiscard]] static std::size_t abort_size(std::string_view text);

 private:
  std::uint8_t* at() { return buffer_.get() + wire::frame_header_size + used_; }
  void put_u8(std::uint8_t v);
  void put_u16(std::uint16_t v);
  void put_u32(std::uint32_t v);
  void put_u64(std::uint64_t v);
  void put_bytes(std::span<const std::uint8_t> bytes);
  void need(std::size_t n) const;

  // Not cleared first: a frame of small messages touches only the pages it uses.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
};

// The text of a received abort, as the user reads it: "the other device cancelled the
// transfer", "the other device could not store the file: No space left on device", "the other
// device stopped after 1 of 3 files: {its text}" (`how_far` is " after 1 of 3 files").
[[nodiscard]] Error abort_error(const Abort& abort, std::string_view how_far = {});

}  // namespace skyloom::messages
