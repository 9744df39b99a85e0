#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "base/error.hpp"
#include "stream/cipher.hpp"
#include "utils/hash_file.hpp"
#include "wire/wire.hpp"

// A hand-driven peer for the file stream: blocking reads and writes of the raw wire format on
// the test's own thread, with the real cipher for frames.
namespace skyloom::testing {

inline const wire::Key kKey = utils::sha256("correct horse").value();
inline const wire::Key kOtherKey = utils::sha256("wrong horse").value();

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct StreamPeer {
  asio::ip::tcp::socket& s;

  void put(std::uint64_t value) { asio::write(s, asio::buffer(wire::encode_u64(value))); }
  void put_bytes(std::string_view bytes) {
    asio::write(s, asio::buffer(bytes.data(), bytes.size()));
  }
  std::uint64_t get() {
    wire::U64Bytes b{};
    asio::read(s, asio::buffer(b));
    return wire::decode_u64(b);
  }
  std::string get_bytes(std::size_t n) {
    std::string out(n, '\0');
    asio::read(s, asio::buffer(out));
    return out;
  }
  void details(std::string_view name, std::uint64_t size) {
    put(name.size());
    put_bytes(name);
    put(size);
  }
  // A frame as a sender writes it; `corrupt` flips one bit of the tag.
  void frame(std::string_view plaintext, const wire::Key& key = kKey, bool corrupt = false) {
    Cipher cipher(key);
    std::vector<std::uint8_t> body(plaintext.size() + Cipher::overhead);
    if (!cipher.seal(bytes_of(plaintext), body))
      throw std::runtime_error("seal failed");
    if (corrupt)
      body.back() ^= 1;
    put(body.size());
    asio::write(s, asio::buffer(body));
  }
  // True when the other end closed without sending anything more.
  bool closed_without_more() {
    std::uint8_t byte;
    std::error_code ec;
    asio::read(s, asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof;
  }
};

// Runs an engine operation and closes its end of the connection afterwards, as the transfer
// does when a file fails, so a peer waiting on the other end sees the end of the stream.
template <class T>
asio::awaitable<T> then_close(asio::awaitable<T> operation, asio::ip::tcp::socket& socket) {
  T result = co_await std::move(operation);
  std::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  co_return result;
}

}  // namespace skyloom::testing
