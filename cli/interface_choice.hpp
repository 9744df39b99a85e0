#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "error.hpp"
#include "transfer/types.hpp"

namespace skyloom::cli {

struct InterfaceRefused {
  std::string message;
};

// The WiFi interface for the hotspot: the one named by --interface, else the only one found,
// else a message (none found, or several to choose from with --interface). A failed
// discovery counts as none found, as in the desktop program, with the reason added.
[[nodiscard]] std::variant<WiFiInterface, InterfaceRefused> choose_interface(
    const std::optional<std::string>& requested,
    const Result<std::vector<WiFiInterface>>& discovered);

}  // namespace skyloom::cli
