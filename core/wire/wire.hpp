#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "base/version.hpp"
#include "runtime/async.hpp"

// What crosses the connection to the peer, in one place.
namespace skyloom::wire {

using Connection = asio::ip::tcp::socket;

inline constexpr std::uint64_t protocol_version = skyloom::protocol_version;
inline constexpr std::uint16_t port = skyloom::protocol_port;

// Handshake values.
inline constexpr std::uint64_t mode_send = 1;
inline constexpr std::uint64_t mode_receive = 0;
inline constexpr std::uint64_t verdict_accepted = 1;
inline constexpr std::uint64_t verdict_rejected = 0;

// How two Skyloom programs recognise each other inside version 8's handshake (docs/protocol.md):
// "SKYLOOM" and one byte each, values that no program of version 8 sends where they stand.
inline constexpr std::uint64_t stream_number = 0x534B594C4F4F4D01;        // N, the host's version
inline constexpr std::uint64_t stream_verdict = 0x534B594C4F4F4D76;       // V, "SKYLOOMv"
inline constexpr std::uint64_t stream_mode_receive = 0x534B594C4F4F4D30;  // M, "SKYLOOM0"
inline constexpr std::uint64_t stream_mode_send = 0x534B594C4F4F4D31;     // M, "SKYLOOM1"

// File stream values.
inline constexpr std::uint64_t answer_yes = 1;
inline constexpr std::uint64_t answer_no = 0;
inline constexpr std::uint64_t end_marker = 0;
inline constexpr std::uint64_t confirmation = 1;
inline constexpr std::uint64_t acknowledgement = 1;
inline constexpr std::size_t u64_size = 8;
inline constexpr std::size_t digest_size = 32;
inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t chunk_size = 1'000'000;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;

// Limits on what a peer announces, checked before anything is allocated for it. Other peers may
// use other chunk sizes, so the body limit is generous rather than exactly one full chunk.
inline constexpr std::uint64_t max_name_length = 4096;
inline constexpr std::uint64_t min_body_length = nonce_size + tag_size;
inline constexpr std::uint64_t max_body_length = 16 * 1024 * 1024;

using Key = std::array<std::uint8_t, key_size>;
using Digest = std::array<std::uint8_t, digest_size>;
using U64Bytes = std::array<std::uint8_t, u64_size>;

// Big-endian, most significant byte first.
[[nodiscard]] constexpr U64Bytes encode_u64(std::uint64_t value) {
  U64Bytes out{};
  for (std::size_t i = 0; i < u64_size; ++i) {
    out[u64_size - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return out;
}

[[nodiscard]] constexpr std::uint64_t decode_u64(std::span<const std::uint8_t, u64_size> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes)
    value = (value << 8) | b;
  return value;
}

// Sets what every transfer connection needs, in both roles, right after connect or accept.
// The protocol is a run of small writes that each wait for an answer; without no-delay, each of
// them would wait for the peer's delayed acknowledgement (40 ms on Linux), twice per file.
// Keepalive and the user timeout make a vanished peer an error (see limits.hpp).
[[nodiscard]] Status tune_connection(Connection& connection, const ConnectionLimits& limits = {});

// Asio reports the system's errors in a category of its own; an Error carries them in the
// system's, where std::errc compares with them.
[[nodiscard]] std::error_code system_code(const std::error_code& ec);

// The error of a failed read or write on the connection. When the kernel gave up on the peer
// (no answer within its limits) it says so, as the system's own text alone would not.
[[nodiscard]] tl::unexpected<Error> connection_failure(const std::error_code& ec);

// Reads exactly buffer.size() bytes. The end of the stream before that is an error. Bytes the
// kernel already holds are taken at once; the task waits only for the rest.
asio::awaitable<Status> read_exact(Connection& connection, asio::mutable_buffer buffer);

// How long the peer may send nothing while this side waits for it, and what this side waits
// for, which names the limit when it passes: "a file was expected".
struct Patience {
  std::chrono::milliseconds limit;
  std::string_view awaited;
};

// A limit as people read it: "60 s", "1.5 s".
[[nodiscard]] std::string limit_text(std::chrono::milliseconds limit);

// "the other device sent nothing for 60 s while a file was expected"
[[nodiscard]] std::string silence_text(const Patience& patience);

// As read_exact, but a peer that sends nothing for the patience's limit ends the wait with an
// error that names the limit; every byte that arrives starts the limit over. The connection is
// shut down when the limit passes: a peer that stalled mid-message cannot be read from again.
asio::awaitable<Status> read_exact(Connection& connection, asio::mutable_buffer buffer,
                                   Patience patience);

// The most pieces one message is written from: a file's details (length, name, size), a file's
// last frame (length, body, end marker).
inline constexpr std::size_t max_write_pieces = 4;

// Writes as much of `pieces` as the kernel takes at once, with one gathered call, without
// waiting. Gives the number of bytes written; `error` is set for a failure other than a full
// send buffer.
std::size_t write_now(Connection& connection, std::span<const asio::const_buffer> pieces,
                      std::error_code& error);

// Drops the first `bytes` bytes of `pieces`, keeping the rest in place; gives what is left.
std::span<asio::const_buffer> skip_written(std::span<asio::const_buffer> pieces, std::size_t bytes);

// Writes every byte of a buffer sequence, so that one message (a frame's length and body, a
// file's details) leaves in one system call and, with no-delay on, in as few segments as it
// needs. The task waits only when the send buffer is full. Every message the protocol has is
// small or fits the send buffer, so a write nearly always completes without a trip through the
// runtime's queue, which on a multi-threaded runtime would wake another worker each time.
template <class ConstBufferSequence>
asio::awaitable<Status> write_all(Connection& connection, const ConstBufferSequence& buffers) {
  std::array<asio::const_buffer, max_write_pieces> pieces{};
  std::size_t count = 0;
  for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
       ++it) {
    if (count == pieces.size())
      throw ProgrammingError("wire::write_all: a message of more pieces than expected");
    pieces[count++] = asio::const_buffer(*it);
  }
  std::error_code ec;
  const std::size_t written = write_now(connection, std::span(pieces.data(), count), ec);
  const auto rest = skip_written(std::span(pieces.data(), count), written);
  if (!ec && !rest.empty()) {
    std::size_t ignored = 0;
    std::tie(ec, ignored) = co_await asio::async_write(connection, rest, as_tuple_awaitable);
  }
  co_await throw_if_aborted();
  if (ec)
    co_return connection_failure(ec);
  co_return Status{};
}

// Connects to the peer, or takes the next peer that connects to `acceptor`. Like every wait
// on the connection they end an aborted task themselves, so no caller has to remember to.
asio::awaitable<Status> connect(Connection& connection, const asio::ip::tcp::endpoint& peer);
asio::awaitable<Result<Connection>> accept(asio::ip::tcp::acceptor& acceptor);

asio::awaitable<Result<std::uint64_t>> read_u64(Connection& connection);
asio::awaitable<Result<std::uint64_t>> read_u64(Connection& connection, Patience patience);
// Reads a number the peer may never send: gives nothing once `limit` has passed without it.
asio::awaitable<Result<std::optional<std::uint64_t>>> read_u64_within(
    Connection& connection, std::chrono::steady_clock::duration limit);
asio::awaitable<Status> write_u64(Connection& connection, std::uint64_t value);

}  // namespace skyloom::wire
