// Feeds arbitrary client bytes to the host's side of the handshake: recognition of a Skyloom
// client among version 8 ones, the mode exchange, and the stream protocol's password proof, over
// a real connection. The first input byte chooses the host's direction (bit 0: it sends),
// whether it offers the stream protocol (bit 1), and whether the client answers the host's salt
// and nonce with the proof made from the right password (bit 2) instead of the input's bytes.
// A host that agrees on the stream protocol with a client that did not prove the password is a
// hole in the handshake, and stops the run.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include <sys/socket.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "fuzz_fixture.hpp"
#include "transfer/handshake.hpp"

using asio::ip::tcp;
namespace wire = skyloom::wire;

namespace {

struct Setup {
  asio::io_context io;
  const wire::Salt salt = [] {
    wire::Salt s{};
    s.fill(0x11);
    return s;
  }();
  // Any 32 bytes stand for the password key: scrypt itself is not what is fuzzed, and one
  // derivation per input would slow the run a thousandfold.
  const wire::Key password_key = [] {
    wire::Key k{};
    k.fill(0x42);
    return k;
  }();
  const std::shared_ptr<skyloom::HostSecret> secret =
      std::make_shared<skyloom::HostSecret>(salt, password_key);
};

struct Run {
  std::optional<skyloom::HandshakeResult> result;
  bool proved = false;  // the client sent the right proof
};

asio::awaitable<void> host(Setup& setup, tcp::socket& socket, bool sends, bool offers, Run& run) {
  const skyloom::Mode mode =
      sends ? skyloom::Mode(skyloom::Send{}) : skyloom::Mode(skyloom::Receive{});
  const std::shared_ptr<skyloom::HostSecret> none;
  run.result = co_await skyloom::host_handshake(mode, socket, offers ? setup.secret : none);
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// The proof a client with the password sends, from the bytes that crossed.
std::optional<std::array<std::uint8_t, 64>> right_answer(const Setup& setup, std::uint64_t m,
                                                         std::span<const std::uint8_t> step4) {
  std::array<std::uint8_t, 88> transcript{};
  auto at = transcript.begin();
  for (std::uint64_t v : {wire::protocol_version, wire::stream_number, wire::stream_verdict, m}) {
    const auto b = wire::encode_u64(v);
    at = std::copy(b.begin(), b.end(), at);
  }
  std::copy(step4.begin(), step4.end(), at);
  wire::HandshakeNonce host_nonce{}, client_nonce{};
  std::copy_n(step4.begin() + 8 + 16, 32, host_nonce.begin());
  client_nonce.fill(0x33);
  const auto hash = wire::transcript_hash(transcript, client_nonce);
  if (!hash)
    return std::nullopt;
  const auto keys = wire::derive_stream_keys(setup.password_key, client_nonce, host_nonce, *hash);
  if (!keys)
    return std::nullopt;
  const auto proof = wire::client_proof(*keys);
  if (!proof)
    return std::nullopt;
  std::array<std::uint8_t, 64> answer{};
  std::copy(proof->begin(), proof->end(),
            std::copy(client_nonce.begin(), client_nonce.end(), answer.begin()));
  return answer;
}

// Writes the input; with `prove`, its first 16 bytes stand for steps 1 and 3, and the client
// then answers step 4 with the right proof before the rest. Drains whatever the host answers.
asio::awaitable<void> client(const Setup& setup, tcp::socket& socket, const std::uint8_t* data,
                             std::size_t size, bool prove, Run& run) {
  // Only a client that announced 8 and answered with M can be asked for its proof: anything
  // else leaves the host waiting for more of the input, not for an answer.
  const auto value_at = [&](std::size_t at) {
    return wire::decode_u64(std::span<const std::uint8_t, 8>(data + at, 8));
  };
  prove = prove && size >= 16 && value_at(0) == wire::protocol_version &&
          (value_at(8) == wire::stream_mode_send || value_at(8) == wire::stream_mode_receive);
  const std::size_t head = prove ? 16 : size;
  (void)co_await asio::async_write(socket, asio::buffer(data, head), skyloom::as_tuple_awaitable);
  if (prove) {
    std::array<std::uint8_t, 16 + 56> heard{};
    auto [ec, got] =
        co_await asio::async_read(socket, asio::buffer(heard), skyloom::as_tuple_awaitable);
    const std::uint64_t m = value_at(8);
    if (!ec && got == heard.size() &&
        wire::decode_u64(std::span<const std::uint8_t, 8>(heard.data() + 16, 8)) ==
            wire::verdict_accepted) {
      if (const auto answer = right_answer(setup, m, std::span(heard).subspan(16))) {
        run.proved = true;
        (void)co_await asio::async_write(socket, asio::buffer(*answer),
                                         skyloom::as_tuple_awaitable);
      }
    }
    (void)co_await asio::async_write(socket, asio::buffer(data + head, size - head),
                                     skyloom::as_tuple_awaitable);
  }
  co_await skyloom::fuzzing::finish_and_drain(socket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error("socketpair failed");
  tcp::socket host_end(setup.io), client_end(setup.io);
  host_end.assign(tcp::v4(), fds[0]);
  client_end.assign(tcp::v4(), fds[1]);
  Run run;
  const bool offers = (flags & 2) != 0;
  asio::co_spawn(setup.io, host(setup, host_end, (flags & 1) != 0, offers, run), asio::detached);
  asio::co_spawn(setup.io, client(setup, client_end, data, size, (flags & 4) != 0, run),
                 asio::detached);
  setup.io.restart();
  setup.io.run();
  if (!run.result)
    __builtin_trap();  // the handshake never ended
  if (*run.result && (*run.result)->stream && (!offers || !run.proved))
    __builtin_trap();  // the stream protocol without the password, or without being offered
  return 0;
}
