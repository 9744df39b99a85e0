#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/types.hpp"

namespace skyloom {

// What the engine asks of the network manager. A program gives the Engine the system's own
// (nmcli, the default); tests give it an in-process stand-in.
class NetworkControl {
 public:
  virtual ~NetworkControl() = default;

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

}  // namespace skyloom
