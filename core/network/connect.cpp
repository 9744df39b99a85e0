/*
 * Brings this machine onto the peer's wireless network and reports the role it took. Hosting makes
 * the access point and returns Hosted at once. Joining activates the client profile, then polls
 * the control for a gateway until one appears, a lookup fails, or the coroutine is abandoned.
 */
#include "network/connect.hpp"

#include "network/hotspot.hpp"
#include "runtime/async.hpp"

namespace skyloom::network {

asio::awaitable<Result<PeerResource>> connect_to_peer(
    Control& network, const Mode& mode, const std::string& ssid, const std::string& password,
    const WiFiInterface& interface, UI& ui, Peer peer, std::chrono::milliseconds poll_interval) {
  if (is_hosting(peer, mode)) {
    ui.output("Starting hotspot " + ssid);
    ui.stage(Stage::MakingHotspot);
    const auto started = network.start_hotspot(ssid, password, interface.name);
    SKYLOOM_CO_RETURN_IF_ERROR(started);
    co_return Hosted{};
  }

  ui.output("Joining hotspot " + ssid);
  ui.stage(Stage::JoiningHotspot);
  const auto joined = network.join_hotspot(ssid, password, interface.name);
  SKYLOOM_CO_RETURN_IF_ERROR(joined);
  for (;;) {
    co_await yield_once();
    auto gateway = network.find_gateway(interface.name);
    SKYLOOM_CO_RETURN_IF_ERROR(gateway);
    // Empty text means the route through the joined network is not up yet. Any non-empty text,
    // even several lines, is taken whole as the gateway.
    if (!gateway->empty())
      co_return Joined{std::move(*gateway)};
    co_await sleep_for(poll_interval);
  }
}

}  // namespace skyloom::network
