#pragma once

#include <asio/awaitable.hpp>

#include "base/limits.hpp"
#include "base/types.hpp"
#include "base/ui.hpp"
#include "wire/frames.hpp"
#include "wire/wire.hpp"

// The files of a transfer over the stream protocol (docs/protocol.md), once the handshake has
// given both ends their keys: the sender streams, the receiver answers, neither waits per file.
namespace skyloom::streamed {

[[nodiscard]] asio::awaitable<Outcome> send_files(const Send& send, const wire::SessionKeys& keys,
                                                  wire::Connection& connection, UI& ui,
                                                  const ConnectionLimits& limits);

[[nodiscard]] asio::awaitable<Outcome> receive_files(const Receive& receive,
                                                     const wire::SessionKeys& keys,
                                                     wire::Connection& connection, UI& ui,
                                                     const ConnectionLimits& limits);

}  // namespace skyloom::streamed
