#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace skyloom {

// How long a connection may go without a sign of life from the peer's side before it is given
// up, and how long a connecting peer has to confirm version and direction with a listening one.
// A peer that walks out of range sends nothing more, not even a reset, so without these limits
// both ends would wait for it for ever. Tests shorten them; front ends keep the defaults.
struct ConnectionLimits {
  // Keepalive: after this long without traffic the kernel asks the peer's kernel whether the
  // connection is still there, then asks again every interval. A busy but present peer answers
  // from its kernel, so only a vanished one is noticed.
  std::chrono::seconds keepalive_idle{10};
  std::chrono::seconds keepalive_interval{5};
  int keepalive_probes = 3;
  // The longest that sent data or keepalive questions may stay unanswered (TCP_USER_TIMEOUT).
  // It equals idle plus the probes' intervals, so both ends give up on a vanished peer after
  // about the same 25 s, whether they were writing or waiting. Linux (since 5.11) also counts a
  // receive window that stays closed this long, even while the peer's kernel answers: a peer
  // program that stops reading for longer than this while we have data to send is given up too.
  std::chrono::seconds unanswered{25};
  // The limit on the version and mode exchange, on both sides: neither has anything to work out
  // before it answers, so 15 s is far beyond an honest peer on a weak link, yet an idle or
  // stalled connection holds no one for long.
  std::chrono::milliseconds handshake{15'000};
  // How many connections may confirm version and direction at once while this side listens; a
  // new one beyond that turns the oldest away. A real peer connects once, or a few times when
  // it retries, so this is room enough, while a crowd of idle connections costs no more than
  // this many sockets and never delays the peer that comes after them.
  std::size_t handshakes_at_once = 16;
  // After the handshake: how long the peer may send nothing while this side waits for something
  // the peer need not work out first (the number of files, a file's details, an answer, the next
  // frame, a confirmation). An honest peer pauses at most for its disk (the receiver writing out
  // the megabytes still buffered before it confirms); a minute is far beyond that, and names a
  // peer that is present but silent, which keepalive alone never would.
  std::chrono::milliseconds silence{60'000};
  // While the peer hashes a file of the same size for the existence check, the silence allowed
  // grows by the time to hash that many bytes at this rate: slower than a USB 2 stick or a
  // phone's storage reads, so an honest hash of a large file is never cut short. The size is
  // always that of a file this side holds, so a peer cannot stretch the wait by announcing more.
  std::uint64_t slowest_hash_bytes_per_second = 10'000'000;
  // How long the receiver of the last file waits for the sender's acknowledgement of it.
  std::chrono::milliseconds last_acknowledgement{2000};
};

// How long the peer may stay silent while it hashes `file_size` bytes.
[[nodiscard]] constexpr std::chrono::milliseconds hashing_allowance(const ConnectionLimits& limits,
                                                                    std::uint64_t file_size) {
  const std::uint64_t rate =
      limits.slowest_hash_bytes_per_second == 0 ? 1 : limits.slowest_hash_bytes_per_second;
  // At most a year: a sparse file may claim exabytes, and the clock must not overflow.
  constexpr std::uint64_t most_ms = 365ULL * 24 * 3600 * 1000;
  const std::uint64_t seconds = file_size / rate;
  const std::uint64_t extra_ms =
      seconds >= most_ms / 1000 ? most_ms : seconds * 1000 + file_size % rate * 1000 / rate;
  return limits.silence + std::chrono::milliseconds(static_cast<std::int64_t>(extra_ms));
}

// How often a joining side asks for the hotspot's gateway until it appears.
inline constexpr std::chrono::milliseconds default_gateway_poll{200};

}  // namespace skyloom
