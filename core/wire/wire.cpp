#include "wire/wire.hpp"

#include <algorithm>

#include <sys/socket.h>

#include <asio/read.hpp>

namespace skyloom::wire {
namespace {

// Below this a read is a header or an answer: one wake-up is all it costs anyway.
constexpr std::size_t low_water_threshold = 64 * 1024;

// Sets how many bytes must be queued before the socket counts as readable. A large read then
// wakes its task once when the bytes are there, not once per segment that arrives; on loopback
// and in virtual machines each wake-up costs more than copying the segment.
void set_low_water(Connection& connection, std::size_t bytes) {
  const int value = static_cast<int>(std::min<std::size_t>(bytes, max_body_length));
  // Only a hint: if the kernel refuses it, reads still complete, with more wake-ups.
  (void)::setsockopt(connection.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
}

}  // namespace

asio::awaitable<Status> read_exact(Connection& connection, asio::mutable_buffer buffer) {
  if (buffer.size() < low_water_threshold) {
    auto [ec, read] = co_await asio::async_read(connection, buffer, as_tuple_awaitable);
    co_await throw_if_aborted();
    if (ec)
      co_return fail(ec);
    co_return Status{};
  }
  // The low-water mark never exceeds what this read still needs, so it cannot wait for bytes
  // the peer will only send after an answer.
  const std::size_t total = buffer.size();
  std::size_t marked = 0;
  auto until_full = [&](const asio::error_code& ec, std::size_t done) -> std::size_t {
    if (ec || done >= total)
      return 0;
    const std::size_t left = total - done;
    if (left != marked) {
      set_low_water(connection, left);
      marked = left;
    }
    return left;
  };
  auto [ec, read] = co_await asio::async_read(connection, buffer, until_full, as_tuple_awaitable);
  if (marked != 0)
    set_low_water(connection, 1);
  co_await throw_if_aborted();
  if (ec)
    co_return fail(ec);
  co_return Status{};
}

asio::awaitable<Result<std::uint64_t>> read_u64(Connection& connection) {
  U64Bytes bytes{};
  auto read = co_await read_exact(connection, asio::buffer(bytes));
  if (!read)
    co_return tl::unexpected(read.error());
  co_return decode_u64(bytes);
}

asio::awaitable<Status> write_u64(Connection& connection, std::uint64_t value) {
  const U64Bytes bytes = encode_u64(value);
  co_return co_await write_all(connection, asio::buffer(bytes));
}

}  // namespace skyloom::wire
