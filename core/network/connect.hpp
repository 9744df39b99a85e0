#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/types.hpp"
#include "base/ui.hpp"

namespace skyloom::network {

// Creates or joins the wireless network for this transfer. Hosting returns Hosted as soon as the
// access point is up; joining then asks for the gateway every 200 ms, without limit, until it
// appears, a lookup fails, or the task is aborted.
asio::awaitable<Result<PeerResource>> connect_to_peer(const Mode& mode, const std::string& ssid,
                                                      const std::string& password,
                                                      const WiFiInterface& interface, UI& ui,
                                                      Peer peer);

}  // namespace skyloom::network
