#pragma once

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/types.hpp"

// The shapes in which the page and the program exchange the engine's values.
namespace skyloom {

// A wireless interface is an array of exactly two strings, name first.
// Reads an interface from JSON; the error text names "tuple struct WiFiInterface".
[[nodiscard]] Result<WiFiInterface> wifi_interface_from_json(const nlohmann::json& value);
[[nodiscard]] nlohmann::json to_json_value(const WiFiInterface& interface);

// The nlohmann adaptor for writing; reading goes through wifi_interface_from_json only.
void to_json(nlohmann::json& out, const WiFiInterface& interface);

// What the page takes from the program instead of keeping its own copy: the program's version,
// the peers in the order they are offered, and for each peer and direction whether this side
// makes the network (the others join it). {"version": "8.0.1", "peers": ["android", …],
// "hosts": {"android": {"send": true, "receive": true}, …}}
[[nodiscard]] nlohmann::json page_facts();

}  // namespace skyloom
