#pragma once

#include <vector>

#include "base/error.hpp"
#include "base/types.hpp"

namespace skyloom::network {

// The machine's wireless devices as the network manager lists them ("nmcli -t device"), in its
// order, each with the device name and an empty id. Only a device whose type is exactly
// "wifi" counts. A failing nmcli is not an error: whatever it printed is still read, which is
// usually nothing. The error side is only for an nmcli that cannot be started.
[[nodiscard]] Result<std::vector<WiFiInterface>> get_wifi_interfaces();

}  // namespace skyloom::network
