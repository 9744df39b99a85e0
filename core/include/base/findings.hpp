#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/version.hpp"

namespace skyloom {

// One thing the preflight found: what is wrong, and the command or setting that fixes it.
struct Finding {
  enum class Severity {
    Blocks,     // the transfer cannot work until it is fixed
    Unchecked,  // the check could not be made (a tool is missing or refused): blocks nothing
    Note,       // worth knowing (the receive folder's free space); nothing to fix
  };
  Severity severity = Severity::Blocks;
  std::string problem;
  std::string fix;  // empty for a note
};

// What the preflight checks, from what the transfer will do.
struct PreflightQuestion {
  // With a hotspot: NetworkManager runs, the device exists, is WiFi and is managed, this user
  // may add and activate connections. Without one (two machines on one network) none of that.
  bool hotspot = true;
  // The WiFi device; unset: every WiFi device there is.
  std::optional<std::string> interface;
  // Making the hotspot or listening: the device can be an access point, the port is free, and
  // an active firewall (ufw, firewalld) lets the port in on the device.
  bool hosting = true;
  std::uint16_t port = protocol_port;
  // Receiving: the folder is writable; its free space is noted.
  std::optional<std::filesystem::path> receive_folder;
};

}  // namespace skyloom
