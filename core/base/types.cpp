#include "base/types.hpp"

#include <array>
#include <utility>

namespace skyloom {

Peer peer_from_text(std::string_view text) {
  for (const auto& [name, peer] : peer_names) {
    if (name == text)
      return peer;
  }
  throw ProgrammingError("Bad peer: " + std::string(text));
}

}  // namespace skyloom
