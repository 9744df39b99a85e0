#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/network_control.hpp"
#include "base/types.hpp"

namespace skyloom::network {

// The engine reaches the network manager through this one class (see the public face).
using Control = NetworkControl;

// NetworkManager through its command-line tool, and the routing table through route: the
// functions of hotspot.hpp, gateway.hpp and interfaces.hpp.
class Nmcli final : public Control {
 public:
  // The network manager's replies worth keeping go to `replies`.
  explicit Nmcli(LogSink replies = {}) : replies_(std::move(replies)) {}
  Status start_hotspot(const std::string& ssid, const std::string& password,
                       const std::string& interface) override;
  Status join_hotspot(const std::string& ssid, const std::string& password,
                      const std::string& interface) override;
  Status stop_hotspot(const std::string& ssid) override;
  Result<std::string> find_gateway(const std::string& interface) override;
  Result<std::vector<WiFiInterface>> wifi_interfaces() override;

 private:
  LogSink replies_;
};

// The control every front end uses.
[[nodiscard]] std::shared_ptr<Control> nmcli(LogSink replies = {});

}  // namespace skyloom::network
