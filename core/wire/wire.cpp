#include "wire/wire.hpp"

#include <asio/read.hpp>

namespace skyloom::wire {

asio::awaitable<Status> read_exact(Connection& connection, asio::mutable_buffer buffer) {
  auto [ec, read] = co_await asio::async_read(connection, buffer, as_tuple_awaitable);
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
