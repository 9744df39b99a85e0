#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "transfer/transfer.hpp"
#include "transfer/ui.hpp"
#include "wire/wire.hpp"

namespace skyloom {

// Ends a transfer task that ran to its end, whatever its outcome: shuts the connection down so
// the peer sees the end of the stream, removes the network profile, forgets the peer resource
// and gives the user the controls back.
asio::awaitable<void> clean_up_transfer(std::optional<wire::Connection> connection,
                                        const HotspotCell& hotspot, const SsidCell& ssid, UI& ui);

// Deletes the network profile named by the stored SSID, holding both cells (hotspot first)
// meanwhile. Fails with the network manager's error text.
[[nodiscard]] Status stop_recorded_hotspot(const HotspotCell& hotspot, const SsidCell& ssid);

// The same, reporting a failure through the ui.
void shut_down_hotspot(const HotspotCell& hotspot, const SsidCell& ssid, UI& ui);

}  // namespace skyloom
