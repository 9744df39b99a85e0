#include "base/types.hpp"

#include <array>
#include <utility>

namespace skyloom {

Peer peer_from_text(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Peer>, 5> table{{
      {"android", Peer::Android},
      {"ios", Peer::IOS},
      {"linux", Peer::Linux},
      {"mac", Peer::Mac},
      {"windows", Peer::Windows},
  }};
  for (const auto& [name, peer] : table) {
    if (name == text)
      return peer;
  }
  throw ProgrammingError("Bad peer: " + std::string(text));
}

}  // namespace skyloom
