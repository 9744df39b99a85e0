#include "interface_choice.hpp"

namespace skyloom::cli {

namespace {
constexpr std::string_view none_found = "No WiFi interfaces found. Skyloom only works over WiFi.";
}

std::variant<WiFiInterface, InterfaceRefused> choose_interface(
    const std::optional<std::string>& requested,
    const Result<std::vector<WiFiInterface>>& discovered) {
  // A named interface is taken as it is: nmcli is the judge of whether it exists.
  if (requested)
    return WiFiInterface{*requested, ""};
  if (!discovered) {
    return InterfaceRefused{std::string(none_found) + "\n(Listing the interfaces failed: " +
                            discovered.error().message + ")"};
  }
  if (discovered->empty())
    return InterfaceRefused{std::string(none_found)};
  if (discovered->size() == 1)
    return discovered->front();
  std::string message = "Several WiFi interfaces found; choose one with --interface NAME:";
  for (const auto& interface : *discovered)
    message += "\n  " + interface.name;
  return InterfaceRefused{std::move(message)};
}

}  // namespace skyloom::cli
