#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "base/types.hpp"
#include "base/ui.hpp"
#include "transfer/handshake.hpp"
#include "wire/wire.hpp"

namespace skyloom {

// Who may become the listening side's peer, where it meets this side, and the limits of every
// connection.
struct AcceptRules {
  ConnectionLimits limits;
  // The protocol's port; tests choose a free one.
  std::uint16_t port = wire::port;
  // Set when this machine hosts a hotspot on that interface: a connection from an address
  // outside the interface's IPv4 networks is dropped. Unset (listening on a network the user
  // already shares with the peer), every address may connect.
  std::optional<std::string> hotspot_interface;
  // Set when this side offers the stream protocol (the peer is Linux and nothing forces version
  // 8): the salt and password key every connection's handshake uses.
  std::shared_ptr<HostSecret> stream_offer = nullptr;
};

// The peer's connection and what its handshake agreed on.
struct Accepted {
  wire::Connection connection;
  Agreement agreement;
};

// The listening side of the transfer: listens on every IPv4 address, on the rules' port, and
// takes the first connection that is allowed in by the rules and completes the handshake with
// `mode` within the handshake limit (with the stream protocol's password proof when offered).
// Connections are taken as they come and their exchanges run side by side, at most
// `handshakes_at_once` of them (a new one beyond that turns the oldest away), so idle or slow
// connections never delay the peer. Every other connection is dropped with one line saying why, and
// listening goes on until then (or until the task is aborted). The listener is closed once the peer
// is found, so no later connection gets in, and exchanges still under way are dropped. The error
// side is for a listener that cannot be set up or stops accepting.
asio::awaitable<Result<Accepted>> accept_peer(const Mode& mode, UI& ui, const AcceptRules& rules);

}  // namespace skyloom
