/*
 * Writes and reads the three leading fields of a file's exchange. The sender gathers up to four
 * buffers into one write, and the receiver reads the length, checks it against
 * wire::max_name_length, then reads the name and the size, each under the same silence limit.
 */
#include "stream/file_details.hpp"

#include <array>

#include "utils/utf8.hpp"

namespace skyloom {

asio::awaitable<Status> sending::send_file_details(std::string_view name, std::uint64_t file_size,
                                                   wire::Connection& connection,
                                                   bool acknowledge_previous) {
  // A zero-length buffer keeps the array at four entries while sending nothing when there is no
  // acknowledgement to send.
  static constexpr wire::U64Bytes ack = wire::encode_u64(wire::acknowledgement);
  const wire::U64Bytes length = wire::encode_u64(name.size());
  const wire::U64Bytes size = wire::encode_u64(file_size);
  const std::array<asio::const_buffer, 4> fields{
      asio::buffer(ack.data(), acknowledge_previous ? ack.size() : 0), asio::buffer(length),
      asio::buffer(name.data(), name.size()), asio::buffer(size)};
  co_return co_await wire::write_all(connection, fields);
}

asio::awaitable<Result<receiving::FileDetails>> receiving::receive_file_details(
    wire::Connection& connection, std::chrono::milliseconds silence) {
  const wire::Patience patience{silence, "a file was expected"};
  auto length = co_await wire::read_u64(connection, patience);
  SKYLOOM_CO_RETURN_IF_ERROR(length);
  if (*length > wire::max_name_length) {
    co_return fail("File name of " + std::to_string(*length) +
                       " bytes is longer than the limit of " +
                       std::to_string(wire::max_name_length) + " bytes",
                   ErrorKind::Peer);
  }
  // Allocated only after the length check, so it never holds more than wire::max_name_length
  // bytes.
  std::string raw(*length, '\0');
  const auto r = co_await wire::read_exact(connection, asio::buffer(raw), patience);
  SKYLOOM_CO_RETURN_IF_ERROR(r);
  auto size = co_await wire::read_u64(connection, patience);
  SKYLOOM_CO_RETURN_IF_ERROR(size);
  // Invalid UTF-8 in the name is replaced rather than refused, so a malformed name still arrives
  // as FileDetails and not as an error.
  co_return FileDetails{utils::from_utf8_lossy(raw), *size};
}

}  // namespace skyloom
