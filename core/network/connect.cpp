#include "network/connect.hpp"

#include "network/hotspot.hpp"
#include "runtime/async.hpp"

namespace skyloom::network {

asio::awaitable<Result<PeerResource>> connect_to_peer(
    Control& network, const Mode& mode, const std::string& ssid, const std::string& password,
    const WiFiInterface& interface, UI& ui, Peer peer, std::chrono::milliseconds poll_interval) {
  if (is_hosting(peer, mode)) {
    ui.output("Starting hotspot " + ssid);
    if (auto started = network.start_hotspot(ssid, password, interface.name); !started) {
      co_return tl::unexpected(started.error());
    }
    co_return Hosted{};
  }

  ui.output("Joining hotspot " + ssid);
  if (auto joined = network.join_hotspot(ssid, password, interface.name); !joined) {
    co_return tl::unexpected(joined.error());
  }
  for (;;) {
    co_await yield_once();
    auto gateway = network.find_gateway(interface.name);
    if (!gateway)
      co_return tl::unexpected(gateway.error());
    if (!gateway->empty())
      co_return Joined{std::move(*gateway)};
    co_await sleep_for(poll_interval);
  }
}

}  // namespace skyloom::network
