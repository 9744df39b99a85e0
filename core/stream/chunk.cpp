/*
 * Moves one file chunk across the connection as an encrypted frame: a u64 length, the sealed body,
 * and, after the last chunk, an end marker. The sender seals into a reusable FrameBuffer and
 * writes all the parts together. The receiver reads the length, bounds-checks it, reads the body
 * into the buffer and opens it.
 */
#include "stream/chunk.hpp"

#include <array>
#include <string>

namespace skyloom {

asio::awaitable<Status> sending::encrypt_and_send_chunk(std::span<const std::uint8_t> chunk,
                                                        Cipher& cipher,
                                                        wire::Connection& connection,
                                                        FrameBuffer& body, bool last) {
  const std::size_t length = chunk.size() + Cipher::overhead;
  // The buffer only grows, so it is reused across chunks, and frame_body views just this chunk's
  // part. For example, a 1000-byte chunk seals into 1000 + Cipher::overhead bytes.
  if (body.size() < length)
    body.resize(length);
  const std::span<std::uint8_t> frame_body(body.data(), length);
  if (auto sealed = cipher.seal(chunk, frame_body); !sealed) {
    co_return fail("Encryption error: " + sealed.error().message, sealed.error().kind);
  }
  const wire::U64Bytes header = wire::encode_u64(length);
  static constexpr wire::U64Bytes end = wire::encode_u64(wire::end_marker);
  // The end marker goes out in the same write as the last chunk. For any other chunk its buffer
  // has length zero and adds nothing.
  const std::array<asio::const_buffer, 3> frame{asio::buffer(header),
                                                asio::buffer(frame_body.data(), length),
                                                asio::buffer(end.data(), last ? end.size() : 0)};
  co_return co_await wire::write_all(connection, frame);
}

asio::awaitable<Result<std::span<const std::uint8_t>>> receiving::receive_and_decrypt_chunk(
    Cipher& cipher, wire::Connection& connection, FrameBuffer& body,
    std::chrono::milliseconds silence) {
  const wire::Patience patience{silence, "the file's data was expected"};
  auto length = co_await wire::read_u64(connection, patience);
  SKYLOOM_CO_RETURN_IF_ERROR(length);
  // A marker in place of a length means no more chunks follow, and the empty span tells the caller
  // the data has ended.
  if (*length == wire::end_marker)
    co_return std::span<const std::uint8_t>{};
  // Both bounds are checked before the buffer grows, so a length sent by the peer can never make
  // it larger than max_body_length.
  if (*length < wire::min_body_length) {
    co_return fail(std::string(Cipher::authentication_failed) + " (a chunk of " +
                       std::to_string(*length) + " bytes cannot hold a nonce and a tag)",
                   ErrorKind::Peer);
  }
  if (*length > wire::max_body_length) {
    co_return fail("Chunk of " + std::to_string(*length) + " bytes is longer than the limit of " +
                       std::to_string(wire::max_body_length) + " bytes",
                   ErrorKind::Peer);
  }
  const std::size_t size = static_cast<std::size_t>(*length);
  if (body.size() < size)
    body.resize(size);
  const std::span<std::uint8_t> frame_body(body.data(), size);
  const auto r =
      co_await wire::read_exact(connection, asio::buffer(frame_body.data(), size), patience);
  SKYLOOM_CO_RETURN_IF_ERROR(r);
  auto plaintext = cipher.open(frame_body);
  SKYLOOM_CO_RETURN_IF_ERROR(plaintext);
  co_return std::span<const std::uint8_t>(*plaintext);
}

}  // namespace skyloom
