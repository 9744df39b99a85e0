#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/types.hpp"
#include "network/connect.hpp"
#include "wire/limits.hpp"
#include "wire/wire.hpp"

namespace skyloom {

// Everything a front end hands over to start a transfer, exactly as the user chose it. Nothing
// is validated here: a bad mode or peer text, or a missing list or folder, ends the task with
// its message on stderr.
struct TransferRequest {
  std::string mode;  // "send" or "receive"
  std::string peer;  // "android", "ios", "linux", "mac" or "windows"
  std::string password;
  std::optional<std::string> ssid;
  WiFiInterface interface;
  std::optional<std::vector<std::string>> file_list;
  std::optional<std::string> receive_dir;
  // For two machines that already share a network: no hotspot is created, joined or removed,
  // and this decides the role (Hosted listens on every address, Joined connects to its address).
  std::optional<PeerResource> direct;
  // The protocol's port and the real limits unless a test chooses others. (The network manager
  // a transfer goes through is the Transfer state's, which its cancel uses too.)
  std::uint16_t port = wire::port;
  wire::ConnectionLimits limits;
  std::chrono::milliseconds gateway_poll = network::gateway_poll_interval;
};

}  // namespace skyloom
