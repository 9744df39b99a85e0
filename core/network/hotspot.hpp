#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/types.hpp"

namespace skyloom::network {

// True when this machine must create the access point for `peer`: always for phones and Macs,
// never for Windows, and between two Linux machines the receiving side hosts.
[[nodiscard]] bool is_hosting(Peer peer, const Mode& mode);

// Creates a WPA2-Personal access point profile named `ssid` on `interface` and activates it,
// in nine nmcli runs that stop at the first failure: "Could not start hotspot: {stderr}".
// Earlier runs are not undone; stop_hotspot removes whatever profile they left.
[[nodiscard]] Status start_hotspot(const std::string& ssid, const std::string& password,
                                   const std::string& interface);

// Creates a client profile named `ssid` for the peer's access point and activates it, in four
// nmcli runs that stop at the first failure: "Error joining hotspot: {stderr}".
[[nodiscard]] Status join_hotspot(const std::string& ssid, const std::string& password,
                                  const std::string& interface);

// Deletes the profile named `ssid`; without an SSID there is nothing to delete and nothing
// runs. The network manager's reply goes to `replies`. The error text is nmcli's stderr without
// a prefix: the callers add their own.
[[nodiscard]] Status stop_hotspot(const std::optional<std::string>& ssid,
                                  const LogSink& replies = {});

}  // namespace skyloom::network
