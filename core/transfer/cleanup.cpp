#include "transfer/cleanup.hpp"

#include <mutex>
#include <string>

#include "runtime/async.hpp"

namespace skyloom {

asio::awaitable<void> clean_up_transfer(std::optional<wire::Connection> connection,
                                        network::Control& network, const SsidCell& ssid, UI& ui) {
  if (connection) {
    std::error_code ec;
    connection->shutdown(wire::Connection::shutdown_send, ec);
    // The shutdown is this clean-up's one wait: an abort arriving now ends the task here and
    // leaves the profile and the page to the cancel command.
    co_await yield_once();
    // A connection the peer's kernel reset, or that ours gave up on, is down already; only a
    // live one that cannot be shut down is worth a line.
    if (ec && ec != asio::error::not_connected) {
      const std::string line = "Failed to shut down TCP stream.";
      ui.output(line);
      ui.cleanup_failed(line, Error{ec.message(), ErrorKind::Io, ec});
    }
    connection->close(ec);
  }
  shut_down_hotspot(network, ssid, ui);
  ui.enable_ui();
}

void stop_recorded_hotspot(network::Control& network, const SsidCell& ssid,
                           const std::function<void(const Status&)>& then) {
  std::lock_guard ssid_lock(ssid->mutex);
  // Without an SSID no profile was made, so nothing is asked of the network manager.
  then(ssid->value ? network.stop_hotspot(*ssid->value) : Status{});
}

void shut_down_hotspot(network::Control& network, const SsidCell& ssid, UI& ui) {
  stop_recorded_hotspot(network, ssid, [&](const Status& stopped) {
    if (!stopped) {
      const std::string line = "Error stopping hotspot: " + stopped.error().message;
      ui.output(line);
      ui.cleanup_failed(line, stopped.error());
    }
  });
}

}  // namespace skyloom
