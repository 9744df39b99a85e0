#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/types.hpp"
#include "base/ui.hpp"
#include "network/control.hpp"
#include "skyloom/engine.hpp"
#include "transfer/accept.hpp"
#include "transfer/transfer.hpp"
#include "wire/wire.hpp"

namespace skyloom {

// The transfer key: SHA-256 of the password's UTF-8 bytes.
[[nodiscard]] Result<wire::Key> derive_key(const std::string& password);

// "skyloom_" and the first two key bytes in lower-case hex.
[[nodiscard]] std::string derive_ssid(const wire::Key& key);

// Opens the connection to the peer on the rules' port, with the rules' limits set on it.
// Joined: connects to the gateway, trying again while it refuses for up to `listener_wait` (once
// with none); version and mode are confirmed afterwards. Otherwise: listens, and returns only a
// connection that has already confirmed version and `mode` (see accept_peer).
asio::awaitable<Result<wire::Connection>> start_tcp(
    const PeerResource& resource, const Mode& mode, UI& ui, const AcceptRules& rules,
    std::chrono::milliseconds listener_wait = std::chrono::milliseconds(0));

// As start_tcp, keeping what the host's handshake agreed on (a joining side's agreement is empty
// until it runs its own handshake).
asio::awaitable<Result<Accepted>> open_connection(
    const PeerResource& resource, const Mode& mode, UI& ui, const AcceptRules& rules,
    std::chrono::milliseconds listener_wait = std::chrono::milliseconds(0));

// Whether this end offers the stream protocol: only toward a Linux peer, and only when the
// request does not keep to version 8.
[[nodiscard]] bool offers_stream(const TransferRequest& request);

// How a run ended: the connection whenever one was opened, so the clean-up can shut it down, and
// the outcome, whose message is the last line the run showed about the files.
struct TransferEnd {
  std::optional<wire::Connection> connection;
  Outcome outcome;
};

// Carries one transfer from the user's choices to its last file, reporting every step through
// the ui and making or joining the network through `network`. Never fails to its caller: a
// failure is its outcome.
asio::awaitable<TransferEnd> start_transfer(const TransferRequest& request, UI& ui,
                                            network::Control& network, SsidCell ssid_cell);

}  // namespace skyloom
