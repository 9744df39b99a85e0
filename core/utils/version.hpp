#pragma once

#include <cstdint>

#include "wire/wire.hpp"

namespace skyloom::utils {

// Whether a peer speaking this protocol version can be served: only our own version can.
[[nodiscard]] constexpr bool is_compatible(std::uint64_t version) {
  return version == wire::protocol_version;
}

}  // namespace skyloom::utils
