#pragma once

#include <chrono>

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
  // The listening side's limit for the version and mode exchange of one connection.
  std::chrono::seconds handshake{15};
  // How long the receiver of the last file waits for the sender's acknowledgement of it.
  std::chrono::milliseconds last_acknowledgement{2000};
};

// How often a joining side asks for the hotspot's gateway until it appears.
inline constexpr std::chrono::milliseconds default_gateway_poll{200};

}  // namespace skyloom
