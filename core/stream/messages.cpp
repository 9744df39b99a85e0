/*
 * Decodes and encodes the messages carried in one frame's plaintext. Reader::next takes a type
 * byte from the front of its remaining span and rejects types the reading end may not receive. It
 * then decodes the fields through Fields, which advances that same span; the names, texts and data
 * it yields point into the plaintext. FrameBuilder appends messages to one buffer laid out as
 * header room, plaintext and tag room, checks room before each one, and seal hands the whole area
 * to a FrameSealer and resets the count. breach and abort_error turn a peer's misbehaviour or
 * abort into Peer errors.
 */
#include "stream/messages.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "utils/utf8.hpp"

namespace skyloom::messages {

Error breach(std::string text) {
  return Error{"the other device broke the protocol: " + std::move(text), ErrorKind::Peer};
}

namespace {

// The fields of one message, read from the front of what is left of the frame.
class Fields {
 public:
  // Fields holds a reference to the Reader's span, so each successful take also moves the Reader
  // past that field.
  Fields(std::span<const std::uint8_t>& rest, std::string_view what) : rest_(rest), what_(what) {}

  bool u8(std::uint8_t& v) {
    return take(1, [&](const std::uint8_t* p) { v = p[0]; });
  }
  bool u16(std::uint16_t& v) {
    // Most significant byte first: bytes 0x01 0x02 give 258, with p[0] promoted to int before the
    // shift.
    return take(2,
                [&](const std::uint8_t* p) { v = static_cast<std::uint16_t>(p[0] << 8 | p[1]); });
  }
  bool u32(std::uint32_t& v) {
    return take(4, [&](const std::uint8_t* p) {
      v = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
          static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    });
  }
  bool u64(std::uint64_t& v) {
    return take(8, [&](const std::uint8_t* p) {
      v = wire::decode_u64(std::span<const std::uint8_t, 8>(p, 8));
    });
  }
  bool bytes(std::size_t n, std::span<const std::uint8_t>& out) {
    return take(n, [&](const std::uint8_t* p) { out = std::span(p, n); });
  }
  [[nodiscard]] Error cut() const {
    return breach("a " + std::string(what_) + " message ends past its frame");
  }

 private:
  template <class F>
  bool take(std::size_t n, F f) {
    if (rest_.size() < n)
      return false;
    f(rest_.data());
    rest_ = rest_.subspan(n);
    return true;
  }
  std::span<const std::uint8_t>& rest_;
  std::string_view what_;
};

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// These range tests rely on the enum values: transfer to finish are 1 to 7, answer to finished are
// 17 to 19, and abort (127) is accepted by both ends.
bool from_sender(Type type) {
  return (type >= Type::transfer && type <= Type::finish) || type == Type::abort;
}

bool from_receiver(Type type) {
  return (type >= Type::answer && type <= Type::finished) || type == Type::abort;
}

}  // namespace

Result<Message> Reader::next() {
  std::uint8_t raw = 0;
  // Calling next with nothing left is a breach, so empty() is how the end of a frame is found.
  if (rest_.empty())
    return tl::unexpected(breach("an empty frame"));
  raw = rest_[0];
  rest_ = rest_.subspan(1);
  const auto type = static_cast<Type>(raw);
  // The type is checked against the reading end's allowed set before the switch, so a receiver
  // never decodes a sender's message and the other way round.
  const bool known = reading_ == Reading::sender_messages ? from_sender(type) : from_receiver(type);
  if (!known)
    return tl::unexpected(breach("a message of unknown type " + std::to_string(raw)));
  switch (type) {
    case Type::transfer: {
      Fields f(rest_, "transfer");
      Transfer m;
      if (!f.u64(m.files) || !f.u64(m.bytes))
        return tl::unexpected(f.cut());
      return m;
    }
    case Type::file: {
      Fields f(rest_, "file");
      File m;
      std::uint16_t length = 0;
      std::span<const std::uint8_t> name;
      if (!f.u64(m.size) || !f.u16(length))
        return tl::unexpected(f.cut());
      // A zero-length name is refused as well as an overlong one, before any name bytes are taken.
      if (length == 0 || length > max_name_length)
        return tl::unexpected(breach("a file name of " + std::to_string(length) + " bytes"));
      if (!f.bytes(length, name))
        return tl::unexpected(f.cut());
      m.name = text_of(name);
      return m;
    }
    case Type::begin: {
      Fields f(rest_, "begin");
      Begin m;
      if (!f.u64(m.offset))
        return tl::unexpected(f.cut());
      return m;
    }
    case Type::data: {
      Fields f(rest_, "data");
      std::uint32_t n = 0;
      Data m;
      if (!f.u32(n))
        return tl::unexpected(f.cut());
      // A data message must carry 1 to wire::max_data_message bytes, the same bounds commit_data
      // enforces when building one.
      if (n == 0 || n > wire::max_data_message)
        return tl::unexpected(breach("a data message of " + std::to_string(n) + " bytes"));
      if (!f.bytes(n, m.bytes))
        return tl::unexpected(f.cut());
      return m;
    }
    case Type::end: {
      Fields f(rest_, "end");
      std::uint8_t how = 0;
      End m;
      if (!f.u8(how) || !f.u64(m.bytes))
        return tl::unexpected(f.cut());
      // Values 0 to 2 are exactly the EndHow enumerators, so the cast after this test always
      // yields a named value.
      if (how > 2)
        return tl::unexpected(breach("an end of file of unknown kind " + std::to_string(how)));
      m.how = static_cast<EndHow>(how);
      return m;
    }
    case Type::skip:
      return Skip{};
    case Type::finish:
      return Finish{};
    case Type::answer: {
      Fields f(rest_, "answer");
      std::uint8_t what = 0;
      std::span<const std::uint8_t> digest;
      Answer m;
      // Fields come in wire order: kind, length, then a digest of wire::digest_size bytes, which
      // is copied because Answer holds its digest by value.
      if (!f.u8(what) || !f.u64(m.length) || !f.bytes(wire::digest_size, digest))
        return tl::unexpected(f.cut());
      if (what > 2)
        return tl::unexpected(breach("an answer of unknown kind " + std::to_string(what)));
      m.what = static_cast<AnswerWhat>(what);
      std::copy(digest.begin(), digest.end(), m.digest.begin());
      return m;
    }
    case Type::done: {
      Fields f(rest_, "done");
      std::uint8_t how = 0;
      Done m;
      if (!f.u8(how) || !f.u64(m.bytes))
        return tl::unexpected(f.cut());
      if (how > 2)
        return tl::unexpected(breach("a done message of unknown kind " + std::to_string(how)));
      m.how = static_cast<DoneHow>(how);
      return m;
    }
    case Type::finished:
      return Finished{};
    case Type::abort: {
      Fields f(rest_, "abort");
      std::uint8_t cause = 0;
      std::uint16_t length = 0;
      std::span<const std::uint8_t> text;
      if (!f.u8(cause) || !f.u16(length))
        return tl::unexpected(f.cut());
      if (length > max_abort_text)
        return tl::unexpected(breach("an abort text of " + std::to_string(length) + " bytes"));
      if (!f.bytes(length, text))
        return tl::unexpected(f.cut());
      Abort m;
      // An unknown cause still stops the transfer; it is named as any other error.
      m.cause = cause >= 1 && cause <= 3 ? static_cast<AbortCause>(cause) : AbortCause::other;
      m.text = text_of(text);
      return m;
    }
  }
  return tl::unexpected(breach("a message of unknown type " + std::to_string(raw)));
}

// The buffer is sized for the header, the largest plaintext and the tag, so a frame filled to full
// room() needs no growth.
FrameBuilder::FrameBuilder()
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(
          wire::frame_header_size + wire::max_frame_plaintext + wire::frame_tag_size)) {}

void FrameBuilder::need(std::size_t n) const {
  // room() counts plaintext only, because header and tag space are reserved apart from it.
  if (n > room())
    throw ProgrammingError("messages::FrameBuilder: a message without room in its frame");
}

// The put_ helpers do no bounds check of their own; each public builder method checks room for its
// full size before calling them.
void FrameBuilder::put_u8(std::uint8_t v) {
  *at() = v;
  ++used_;
}

void FrameBuilder::put_u16(std::uint16_t v) {
  put_u8(static_cast<std::uint8_t>(v >> 8));
  put_u8(static_cast<std::uint8_t>(v));
}

void FrameBuilder::put_u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    put_u8(static_cast<std::uint8_t>(v >> shift));
}

void FrameBuilder::put_u64(std::uint64_t v) {
  const auto bytes = wire::encode_u64(v);
  put_bytes(bytes);
}

void FrameBuilder::put_bytes(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty())
    std::memcpy(at(), bytes.data(), bytes.size());
  used_ += bytes.size();
}

void FrameBuilder::transfer(const Transfer& m) {
  // 17 bytes: one type byte plus two u64 fields.
  need(17);
  put_u8(static_cast<std::uint8_t>(Type::transfer));
  put_u64(m.files);
  put_u64(m.bytes);
}

void FrameBuilder::file(std::uint64_t size, std::string_view name) {
  if (name.empty() || name.size() > max_name_length)
    throw ProgrammingError("messages::FrameBuilder: a file name out of bounds");
  // file_size gives 1 + 8 + 2 + the name length, so a 10-byte name needs 21 bytes.
  need(file_size(name.size()));
  put_u8(static_cast<std::uint8_t>(Type::file));
  put_u64(size);
  // The cast loses nothing, because the check above caps the name at max_name_length (4096), which
  // fits in 16 bits.
  put_u16(static_cast<std::uint16_t>(name.size()));
  put_bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
}

void FrameBuilder::begin(std::uint64_t offset) {
  need(begin_size);
  put_u8(static_cast<std::uint8_t>(Type::begin));
  put_u64(offset);
}

void FrameBuilder::end(EndHow how, std::uint64_t bytes) {
  need(end_size);
  put_u8(static_cast<std::uint8_t>(Type::end));
  put_u8(static_cast<std::uint8_t>(how));
  put_u64(bytes);
}

void FrameBuilder::skip() {
  need(1);
  put_u8(static_cast<std::uint8_t>(Type::skip));
}

void FrameBuilder::finish() {
  need(1);
  put_u8(static_cast<std::uint8_t>(Type::finish));
}

void FrameBuilder::answer(const Answer& m) {
  need(answer_size);
  put_u8(static_cast<std::uint8_t>(Type::answer));
  put_u8(static_cast<std::uint8_t>(m.what));
  put_u64(m.length);
  put_bytes(m.digest);
}

void FrameBuilder::done(DoneHow how, std::uint64_t bytes) {
  need(done_size);
  put_u8(static_cast<std::uint8_t>(Type::done));
  put_u8(static_cast<std::uint8_t>(how));
  put_u64(bytes);
}

void FrameBuilder::finished() {
  need(1);
  put_u8(static_cast<std::uint8_t>(Type::finished));
}

// Measured before abort()'s cut to a character boundary, so it can exceed what abort() writes by a
// few bytes but never fall short.
std::size_t FrameBuilder::abort_size(std::string_view text) {
  return 1 + 1 + 2 + std::min(text.size(), max_abort_text);
}

void FrameBuilder::abort(AbortCause cause, std::string_view text) {
  // Cut at a character boundary, so the other end shows no broken character.
  std::size_t keep = std::min(text.size(), max_abort_text);
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on the start of a
  // character. Example: in a 1026-byte text whose byte 1024 continues a character starting at byte
  // 1023, keep drops from 1024 to 1023.
  while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
    --keep;
  text = text.substr(0, keep);
  need(1 + 1 + 2 + text.size());
  put_u8(static_cast<std::uint8_t>(Type::abort));
  put_u8(static_cast<std::uint8_t>(cause));
  put_u16(static_cast<std::uint16_t>(text.size()));
  put_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Already encoded messages are copied as they are; only their total size is checked here.
void FrameBuilder::raw(std::span<const std::uint8_t> encoded) {
  need(encoded.size());
  put_bytes(encoded);
}

// The span starts data_header_size bytes past the current end, leaving space for the type and
// length that commit_data writes in front. Example: with 100 bytes of room and n = 500, the span
// holds 95 bytes.
std::span<std::uint8_t> FrameBuilder::data_room(std::size_t n) {
  n = std::min(n, wire::max_data_message);
  if (room() < data_header_size + 1)
    throw ProgrammingError("messages::FrameBuilder: a data message without room in its frame");
  n = std::min(n, room() - data_header_size);
  return {at() + data_header_size, n};
}

void FrameBuilder::commit_data(std::size_t k) {
  // The payload is already in place, so only the header is written, and used_ then steps over the
  // k bytes.
  if (k == 0 || k > wire::max_data_message || data_header_size + k > room())
    throw ProgrammingError("messages::FrameBuilder: a data message out of bounds");
  put_u8(static_cast<std::uint8_t>(Type::data));
  put_u32(static_cast<std::uint32_t>(k));
  used_ += k;
}

Result<std::span<const std::uint8_t>> FrameBuilder::seal(wire::FrameSealer& sealer) {
  // used_ is reset before sealing, so the builder starts empty even when the sealer fails. The
  // sealer gets header room, n plaintext bytes and tag room as one span, along with the plaintext
  // length n.
  const std::size_t n = used_;
  used_ = 0;
  return sealer.seal(std::span(buffer_.get(), wire::frame_header_size + n + wire::frame_tag_size),
                     n);
}

Error abort_error(const Abort& abort, std::string_view how_far) {
  // The text comes from the other device: shown as text, invalid bytes and all, but never
  // taken for anything else.
  const std::string text = utils::from_utf8_lossy(abort.text);
  // A cancel ignores the peer's text, while storage and other failures pass it on after
  // conversion.
  switch (abort.cause) {
    case AbortCause::cancelled:
      return Error{"the other device cancelled the transfer", ErrorKind::Peer};
    case AbortCause::storage:
      return Error{"the other device could not store the file: " + text, ErrorKind::Peer};
    case AbortCause::other:
      break;
  }
  return Error{"the other device stopped" + std::string(how_far) + ": " + text, ErrorKind::Peer};
}

}  // namespace skyloom::messages
