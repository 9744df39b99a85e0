#pragma once

#include <cstdint>

namespace skyloom::utils {

// Whether a peer speaking this protocol version can be served. Only version 8 can.
[[nodiscard]] constexpr bool is_compatible(std::uint64_t version) {
  return version == 8;
}

}  // namespace skyloom::utils
