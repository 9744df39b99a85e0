/*
 * Converts wireless interfaces between engine values and two-string JSON arrays, and builds the
 * facts object handed to the page.
 */
#include "commands/json_shapes.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/version.hpp"
#include "skyloom/engine.hpp"

namespace skyloom {

Result<WiFiInterface> wifi_interface_from_json(const nlohmann::json& value) {
  constexpr std::string_view expected = "expected tuple struct WiFiInterface with 2 strings";
  // The checks run as type, then length, then element types, so the first broken rule names the
  // error: ["wlan0"] gives "invalid length 1, expected tuple struct WiFiInterface with 2 strings".
  if (!value.is_array()) {
    return fail("invalid type: " + std::string(value.type_name()) + ", " + std::string(expected),
                ErrorKind::Invalid);
  }
  if (value.size() != 2) {
    return fail("invalid length " + std::to_string(value.size()) + ", " + std::string(expected),
                ErrorKind::Invalid);
  }
  for (const auto& element : value) {
    if (!element.is_string()) {
      return fail("invalid element type: " + std::string(element.type_name()) + ", " +
                      std::string(expected),
                  ErrorKind::Invalid);
    }
  }
  return WiFiInterface{value[0].get<std::string>(), value[1].get<std::string>()};
}

nlohmann::json to_json_value(const WiFiInterface& interface) {
  return nlohmann::json::array({interface.name, interface.id});
}

// Lets json(interface) and implicit conversions produce the same array as to_json_value.
void to_json(nlohmann::json& out, const WiFiInterface& interface) {
  out = to_json_value(interface);
}

nlohmann::json page_facts() {
  nlohmann::json peers = nlohmann::json::array();
  nlohmann::json hosts = nlohmann::json::object();
  // The peers keep peer_names's order, and each host entry asks is_hosting once for each
  // direction.
  for (const auto& [name, peer] : peer_names) {
    peers.push_back(name);
    hosts[std::string(name)] = {{"send", is_hosting(peer, Send{})},
                                {"receive", is_hosting(peer, Receive{})}};
  }
  return {{"version", program_version}, {"peers", peers}, {"hosts", hosts}};
}

}  // namespace skyloom
