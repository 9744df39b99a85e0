#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace skyloom {

// The operating system of the other device; it decides who hosts the network.
enum class Peer { Android, IOS, Linux, Mac, Windows };

// The peers by the names the page and the command line use, in the order they are offered.
inline constexpr std::array<std::pair<std::string_view, Peer>, 5> peer_names{{
    {"android", Peer::Android},
    {"ios", Peer::IOS},
    {"linux", Peer::Linux},
    {"mac", Peer::Mac},
    {"windows", Peer::Windows},
}};

// What this side does: send a list of files, or receive into a folder.
struct Send {
  std::vector<std::filesystem::path> files;
};
struct Receive {
  std::filesystem::path folder;
};
using Mode = std::variant<Send, Receive>;

[[nodiscard]] inline bool is_send(const Mode& mode) {
  return std::holds_alternative<Send>(mode);
}

// How this machine reached the peer. Only "is it Joined" decides a role: anything else hosts.
struct Joined {
  std::string gateway;
};
struct Hosted {};
using PeerResource = std::variant<Joined, Hosted>;

[[nodiscard]] inline bool is_joined(const PeerResource& resource) {
  return std::holds_alternative<Joined>(resource);
}

// A wireless interface as offered to the user: the device name, and an id this platform leaves
// empty.
struct WiFiInterface {
  std::string name;
  std::string id;
  bool operator==(const WiFiInterface&) const = default;
};

// Reading the texts a front end receives (the page's, the command line's) into these values.
// Every refusal names what was wrong: "Bad peer: {text}" (names are exact, case included),
// "Bad mode: {text}", "Send mode selected but no files present.", "Receive mode selected but no
// folder present.", and "could not get filename from PathBuf" for a file to send whose path
// does not end in a name.
[[nodiscard]] Result<Peer> parse_peer(std::string_view text);
[[nodiscard]] Result<Mode> parse_mode(std::string_view text,
                                      const std::optional<std::vector<std::string>>& files,
                                      const std::optional<std::string>& folder);

}  // namespace skyloom
