#include "network/connect.hpp"

#include <chrono>

#include "network/gateway.hpp"
#include "network/hotspot.hpp"
#include "runtime/async.hpp"

namespace skyloom::network {

namespace {
constexpr auto gateway_poll_interval = std::chrono::milliseconds(200);
}

asio::awaitable<Result<PeerResource>> connect_to_peer(const Mode& mode, const std::string& ssid,
                                                      const std::string& password,
                                                      const WiFiInterface& interface, UI& ui,
                                                      Peer peer) {
  if (is_hosting(peer, mode)) {
    ui.output("Starting hotspot " + ssid);
    if (auto started = start_hotspot(ssid, password, interface.name); !started) {
      co_return tl::unexpected(started.error());
    }
    co_return Hosted{};
  }

  ui.output("Joining hotspot " + ssid);
  if (auto joined = join_hotspot(ssid, password, interface.name); !joined) {
    co_return tl::unexpected(joined.error());
  }
  for (;;) {
    co_await yield_once();
    auto gateway = find_gateway(interface.name);
    if (!gateway)
      co_return tl::unexpected(gateway.error());
    if (!gateway->empty())
      co_return Joined{std::move(*gateway)};
    co_await sleep_for(gateway_poll_interval);
  }
}

}  // namespace skyloom::network
