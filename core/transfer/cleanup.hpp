#pragma once

#include <functional>
#include <optional>

#include <asio/awaitable.hpp>

#include "base/ui.hpp"
#include "network/control.hpp"
#include "transfer/transfer.hpp"
#include "wire/wire.hpp"

namespace skyloom {

// Ends a transfer task that ran to its end, whatever its outcome: shuts the connection down so
// the peer sees the end of the stream, removes the network profile and gives the user the
// controls back. A step of it that fails says so with a line and cleanup_failed.
asio::awaitable<void> clean_up_transfer(std::optional<wire::Connection> connection,
                                        network::Control& network, const SsidCell& ssid, UI& ui);

// Deletes the network profile named by the stored SSID, if one is stored, and hands the outcome
// (a failure carries the network manager's error text) to `then`. The cell stays locked until
// `then` has returned, so what it reports comes before any later change to it.
void stop_recorded_hotspot(network::Control& network, const SsidCell& ssid,
                           const std::function<void(const Status&)>& then);

// The same, reporting a failure through the ui.
void shut_down_hotspot(network::Control& network, const SsidCell& ssid, UI& ui);

}  // namespace skyloom
