#include "wire/wire.hpp"

#include "runtime/deadline.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace skyloom::wire {
namespace {

// Reads this long are chunk bodies; shorter ones are headers and answers, which one wake-up
// serves anyway.
constexpr std::size_t low_water_threshold = 64 * 1024;
// A mark this size already saves most wake-ups on a 1 MB body, and stays well under what the
// kernel's receive buffer holds even when drivers use large buffers per packet.
constexpr std::size_t max_low_water = 256 * 1024;

// Sets how many bytes must be queued before the socket counts as readable, so a large read
// wakes its task a few times rather than once per segment that arrives; on loopback and in
// virtual machines each wake-up costs more than copying the segment. Only a hint: if the kernel
// refuses it, reads still complete, with more wake-ups.
void set_low_water(Connection& connection, std::size_t bytes) {
  const int value = static_cast<int>(std::min(bytes, max_low_water));
  (void)::setsockopt(connection.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
}

// Takes what the kernel already holds for `buffer`, without waiting. The end of the stream is
// reported as asio reports it, so both paths fail with the same text.
std::size_t read_now(Connection& connection, asio::mutable_buffer buffer, std::error_code& error) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::recv(connection.native_handle(), static_cast<char*>(buffer.data()) + done,
                             buffer.size() - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      error = asio::error::eof;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = std::error_code(errno, asio::error::get_system_category());
    }
    break;
  }
  return done;
}

}  // namespace

std::error_code system_code(const std::error_code& ec) {
  if (ec.category() == asio::error::get_system_category())
    return {ec.value(), std::system_category()};
  return ec;
}

Status tune_connection(Connection& connection, const ConnectionLimits& limits) {
  std::error_code ec;
  if (connection.set_option(asio::ip::tcp::no_delay(true), ec); ec)
    return fail(ec);
  if (connection.set_option(asio::socket_base::keep_alive(true), ec); ec)
    return fail(ec);
  const int fd = connection.native_handle();
  const auto set = [fd](int option, long long value) {
    const int v = static_cast<int>(value);
    return ::setsockopt(fd, IPPROTO_TCP, option, &v, sizeof v) == 0;
  };
  if (!set(TCP_KEEPIDLE, limits.keepalive_idle.count()) ||
      !set(TCP_KEEPINTVL, limits.keepalive_interval.count()) ||
      !set(TCP_KEEPCNT, limits.keepalive_probes) ||
      !set(TCP_USER_TIMEOUT,
           std::chrono::duration_cast<std::chrono::milliseconds>(limits.unanswered).count())) {
    return fail_errno(errno);
  }
  return {};
}

tl::unexpected<Error> connection_failure(const std::error_code& ec) {
  // A connection the kernel dropped for want of answers ends with ETIMEDOUT, or with the last
  // routing error when the link itself went away while the kernel retried.
  // Asio reports the system's errors in a category of its own.
  const auto is = [&ec](int err) {
    return ec == std::error_code(err, asio::error::get_system_category()) ||
           ec == std::error_code(err, std::system_category());
  };
  if (is(ETIMEDOUT) || is(EHOSTUNREACH) || is(ENETUNREACH))
    return fail("the other device stopped answering (" + ec.message() + ")", ErrorKind::Peer,
                system_code(ec));
  return fail(ec.message(), ErrorKind::Peer, system_code(ec));
}

std::size_t write_now(Connection& connection, std::span<const asio::const_buffer> pieces,
                      std::error_code& error) {
  std::array<iovec, max_write_pieces> vectors{};
  std::size_t total = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    vectors[i].iov_base = const_cast<void*>(pieces[i].data());
    vectors[i].iov_len = pieces[i].size();
    total += pieces[i].size();
  }
  std::size_t written = 0;
  std::size_t first = 0;
  while (written < total) {
    msghdr message{};
    message.msg_iov = vectors.data() + first;
    message.msg_iovlen = pieces.size() - first;
    // MSG_NOSIGNAL: a peer that has gone away is an error to report, not a signal.
    const ssize_t n = ::sendmsg(connection.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        error = std::error_code(errno, asio::error::get_system_category());
      return written;
    }
    written += static_cast<std::size_t>(n);
    // Step past what this call took, for the next one.
    for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
      const std::size_t step = std::min(left, vectors[first].iov_len);
      vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + step;
      vectors[first].iov_len -= step;
      left -= step;
      if (vectors[first].iov_len == 0)
        ++first;
    }
    while (first < pieces.size() && vectors[first].iov_len == 0)
      ++first;
  }
  return written;
}

std::span<asio::const_buffer> skip_written(std::span<asio::const_buffer> pieces,
                                           std::size_t bytes) {
  while (!pieces.empty() && bytes >= pieces.front().size()) {
    bytes -= pieces.front().size();
    pieces = pieces.subspan(1);
  }
  if (!pieces.empty())
    pieces.front() += bytes;
  return pieces;
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0')
      fraction.pop_back();
    text += '.';
    text += fraction;
  }
  return text + " s";
}

std::string silence_text(const Patience& patience) {
  return "the other device sent nothing for " + limit_text(patience.limit) + " while " +
         std::string(patience.awaited);
}

namespace {

// read_exact, with a limit on the peer's silence or without one. The limit costs nothing when
// the kernel already holds the bytes: only a read that has to wait arms it.
asio::awaitable<Status> read_exact_limited(Connection& connection, asio::mutable_buffer buffer,
                                           std::optional<Patience> patience) {
  // Most reads of the exchange find their bytes already queued (a file's name behind its
  // length, a frame's body behind its length, the next file's details behind an
  // acknowledgement). Taking them at once spares a trip through the runtime's queue.
  std::error_code ready_ec;
  buffer += read_now(connection, buffer, ready_ec);
  if (ready_ec || buffer.size() == 0) {
    co_await throw_if_aborted();
    if (ready_ec)
      co_return connection_failure(ready_ec);
    co_return Status{};
  }

  std::optional<Deadline> deadline;
  if (patience)
    deadline.emplace(connection, patience->limit);
  // The mark never exceeds what the read still needs, so it cannot wait for bytes the peer
  // will only send after an answer.
  const std::size_t total = buffer.size();
  const bool marks = total >= low_water_threshold;
  std::size_t marked = 0;
  std::size_t heard = 0;
  auto until_full = [&](const asio::error_code& ec, std::size_t done) -> std::size_t {
    if (ec || done >= total)
      return 0;
    if (deadline && done != heard) {
      heard = done;
      deadline->heard();
    }
    const std::size_t left = total - done;
    if (marks && std::min(left, max_low_water) != marked) {
      marked = std::min(left, max_low_water);
      set_low_water(connection, marked);
    }
    return left;
  };
  auto [ec, read] = co_await asio::async_read(connection, buffer, until_full, as_tuple_awaitable);
  if (marked != 0)
    set_low_water(connection, 1);
  co_await throw_if_aborted();
  if (deadline && deadline->expired())
    co_return fail(silence_text(*patience), ErrorKind::Peer);
  if (ec)
    co_return connection_failure(ec);
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> read_exact(Connection& connection, asio::mutable_buffer buffer) {
  return read_exact_limited(connection, buffer, std::nullopt);
}

asio::awaitable<Status> read_exact(Connection& connection, asio::mutable_buffer buffer,
                                   Patience patience) {
  return read_exact_limited(connection, buffer, patience);
}

asio::awaitable<Result<std::uint64_t>> read_u64(Connection& connection) {
  U64Bytes bytes{};
  auto read = co_await read_exact(connection, asio::buffer(bytes));
  SKYLOOM_CO_RETURN_IF_ERROR(read);
  co_return decode_u64(bytes);
}

asio::awaitable<Result<std::uint64_t>> read_u64(Connection& connection, Patience patience) {
  U64Bytes bytes{};
  auto read = co_await read_exact(connection, asio::buffer(bytes), patience);
  SKYLOOM_CO_RETURN_IF_ERROR(read);
  co_return decode_u64(bytes);
}

asio::awaitable<Status> connect(Connection& connection, const asio::ip::tcp::endpoint& peer) {
  auto [ec] = co_await connection.async_connect(peer, as_tuple_awaitable);
  co_await throw_if_aborted();
  // Refused or unreachable: the other device is not there to take the connection.
  if (ec)
    co_return fail(ec.message(), ErrorKind::Peer, system_code(ec));
  co_return Status{};
}

asio::awaitable<Result<Connection>> accept(asio::ip::tcp::acceptor& acceptor) {
  auto [ec, connection] = co_await acceptor.async_accept(as_tuple_awaitable);
  co_await throw_if_aborted();
  if (ec)
    co_return fail(ec);
  co_return std::move(connection);
}

namespace {

asio::awaitable<void> wait_for(std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  (void)co_await timer.async_wait(as_tuple_awaitable);
}

}  // namespace

asio::awaitable<Result<std::optional<std::uint64_t>>> read_u64_within(
    Connection& connection, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto raced = co_await (read_u64(connection) || wait_for(limit));
  co_await throw_if_aborted();
  if (raced.index() == 1)
    co_return std::nullopt;
  auto& value = std::get<0>(raced);
  SKYLOOM_CO_RETURN_IF_ERROR(value);
  co_return *value;
}

asio::awaitable<Status> write_u64(Connection& connection, std::uint64_t value) {
  const U64Bytes bytes = encode_u64(value);
  co_return co_await write_all(connection, asio::buffer(bytes));
}

}  // namespace skyloom::wire
