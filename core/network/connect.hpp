#pragma once

#include <chrono>
#include <string>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "base/types.hpp"
#include "base/ui.hpp"
#include "network/control.hpp"

namespace skyloom::network {

// How often a joining side asks for the gateway.
inline constexpr std::chrono::milliseconds gateway_poll_interval = default_gateway_poll;

// Creates or joins the wireless network for this transfer through `network`. Hosting returns
// Hosted as soon as the access point is up; joining then asks for the gateway every
// `poll_interval`, without limit, until it appears, a lookup fails, or the task is aborted.
asio::awaitable<Result<PeerResource>> connect_to_peer(
    Control& network, const Mode& mode, const std::string& ssid, const std::string& password,
    const WiFiInterface& interface, UI& ui, Peer peer,
    std::chrono::milliseconds poll_interval = gateway_poll_interval);

}  // namespace skyloom::network
