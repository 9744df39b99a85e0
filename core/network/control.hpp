#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/types.hpp"

namespace skyloom::network {

// What the engine asks of the network manager. The engine reaches it through this one class so
// that tests can stand in for it in-process; the program itself uses nmcli (below).
class Control {
 public:
  virtual ~Control() = default;

  // Creates and activates an access point profile named `ssid` on `interface`.
  [[nodiscard]] virtual Status start_hotspot(const std::string& ssid, const std::string& password,
                                             const std::string& interface) = 0;
  // Creates and activates a client profile for the peer's access point.
  [[nodiscard]] virtual Status join_hotspot(const std::string& ssid, const std::string& password,
                                            const std::string& interface) = 0;
  // Deletes the profile named `ssid`. The error text carries no prefix: the callers add theirs.
  [[nodiscard]] virtual Status stop_hotspot(const std::string& ssid) = 0;
  // The gateway of the routes through `interface`; empty text while there is none yet.
  [[nodiscard]] virtual Result<std::string> find_gateway(const std::string& interface) = 0;
  [[nodiscard]] virtual Result<std::vector<WiFiInterface>> wifi_interfaces() = 0;
};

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
