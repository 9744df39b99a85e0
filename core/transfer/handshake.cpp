#include "transfer/handshake.hpp"

#include <string>

#include "utils/version.hpp"

namespace skyloom {
namespace {

std::string incompatible(std::uint64_t version) {
  return "Peer's version " + std::to_string(version) +
         " not compatible, please update Skyloom to the latest version on both devices.";
}

std::string same_direction(bool sending) {
  return std::string("Both ends of the transfer selected ") + (sending ? "send" : "receive");
}

}  // namespace

asio::awaitable<Status> confirm_version(const PeerResource& resource,
                                        wire::Connection& connection) {
  constexpr std::uint64_t own = wire::protocol_version;
  Result<std::uint64_t> theirs;
  if (is_joined(resource)) {
    if (auto w = co_await wire::write_u64(connection, own); !w)
      co_return w;
    theirs = co_await wire::read_u64(connection);
  } else {
    theirs = co_await wire::read_u64(connection);
    SKYLOOM_CO_RETURN_IF_ERROR(theirs);
    if (auto w = co_await wire::write_u64(connection, own); !w)
      co_return w;
  }
  SKYLOOM_CO_RETURN_IF_ERROR(theirs);
  const std::uint64_t v = *theirs;

  if (v == own)
    co_return Status{};
  if (v < own) {
    // This end is newer, so it judges and tells the older end.
    const bool ok = utils::is_compatible(v);
    auto w =
        co_await wire::write_u64(connection, ok ? wire::verdict_accepted : wire::verdict_rejected);
    if (!w)
      co_return w;
    if (!ok)
      co_return fail(incompatible(v), ErrorKind::Peer);
    co_return Status{};
  }
  // The peer is newer and judges; any non-zero verdict accepts us.
  auto verdict = co_await wire::read_u64(connection);
  SKYLOOM_CO_RETURN_IF_ERROR(verdict);
  if (*verdict == wire::verdict_rejected)
    co_return fail(incompatible(v), ErrorKind::Peer);
  co_return Status{};
}

asio::awaitable<Status> confirm_mode(const Mode& mode, const PeerResource& resource,
                                     wire::Connection& connection) {
  const std::uint64_t own = is_send(mode) ? wire::mode_send : wire::mode_receive;
  if (is_joined(resource)) {
    if (auto w = co_await wire::write_u64(connection, own); !w)
      co_return w;
    auto verdict = co_await wire::read_u64(connection);
    SKYLOOM_CO_RETURN_IF_ERROR(verdict);
    if (*verdict != wire::verdict_accepted)
      co_return fail(same_direction(own == wire::mode_send), ErrorKind::Peer);
    co_return Status{};
  }
  auto theirs = co_await wire::read_u64(connection);
  SKYLOOM_CO_RETURN_IF_ERROR(theirs);
  // Any value other than our own is accepted; the peer's value is not checked further.
  if (*theirs != own)
    co_return co_await wire::write_u64(connection, wire::verdict_accepted);
  if (auto w = co_await wire::write_u64(connection, wire::verdict_rejected); !w)
    co_return w;
  co_return fail(same_direction(*theirs != wire::mode_receive), ErrorKind::Peer);
}

asio::awaitable<Status> write_file_count(wire::Connection& connection, std::uint64_t count) {
  co_return co_await wire::write_u64(connection, count);
}

asio::awaitable<Result<std::uint64_t>> read_file_count(wire::Connection& connection,
                                                       std::chrono::milliseconds silence) {
  co_return co_await wire::read_u64(connection, {silence, "the number of files was expected"});
}

}  // namespace skyloom
