#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/types.hpp"
#include "refusal.hpp"

namespace skyloom::cli {

// The WiFi interface for the hotspot, checked against the interfaces the network manager lists:
// the one named by --interface when it is among them, else the only one found, else a message
// (the named one is not there, none found, or several to choose from with --interface). The
// messages list the interfaces found. A failed listing is refused with its reason; when nmcli
// itself cannot be found on PATH, the message names it and the package that provides it.
[[nodiscard]] Checked<WiFiInterface> choose_interface(
    const std::optional<std::string>& requested,
    const Result<std::vector<WiFiInterface>>& discovered);

// True when PATH leads to an executable file of that name, as the command runner finds it.
[[nodiscard]] bool program_on_path(const std::string& name);

}  // namespace skyloom::cli
