#include "transfer/cleanup.hpp"

#include <mutex>

#include "runtime/async.hpp"

namespace skyloom {

asio::awaitable<void> clean_up_transfer(std::optional<wire::Connection> connection,
                                        network::Control& network, const HotspotCell& hotspot,
                                        const SsidCell& ssid, UI& ui) {
  if (connection) {
    std::error_code ec;
    connection->shutdown(wire::Connection::shutdown_send, ec);
    // The shutdown is this clean-up's one wait: an abort arriving now ends the task here and
    // leaves the profile and the page to the cancel command.
    co_await yield_once();
    // A connection the peer's kernel reset, or that ours gave up on, is down already; only a
    // live one that cannot be shut down is worth a line.
    if (ec && ec != asio::error::not_connected)
      ui.output("Failed to shut down TCP stream.");
    connection->close(ec);
  }
  shut_down_hotspot(network, hotspot, ssid, ui);
  std::lock_guard lock(hotspot->mutex);
  hotspot->value.reset();
  ui.enable_ui();
}

void stop_recorded_hotspot(network::Control& network, const HotspotCell& hotspot,
                           const SsidCell& ssid, const std::function<void(const Status&)>& then) {
  std::lock_guard hotspot_lock(hotspot->mutex);
  std::lock_guard ssid_lock(ssid->mutex);
  // Without an SSID no profile was made, so nothing is asked of the network manager.
  then(ssid->value ? network.stop_hotspot(*ssid->value) : Status{});
}

void shut_down_hotspot(network::Control& network, const HotspotCell& hotspot, const SsidCell& ssid,
                       UI& ui) {
  stop_recorded_hotspot(network, hotspot, ssid, [&](const Status& stopped) {
    if (!stopped)
      ui.output("Error stopping hotspot: " + stopped.error().message);
  });
}

}  // namespace skyloom
