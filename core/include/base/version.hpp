#pragma once

#include <cstdint>
#include <string_view>

namespace skyloom {

// The program's version as the build names it; the protocol has a version of its own
// (wire::protocol_version).
inline constexpr std::string_view program_version = SKYLOOM_VERSION;

// The version of the protocol spoken with the peer; only a peer of the same version is served.
inline constexpr std::uint64_t protocol_version = 8;
// The TCP port a transfer's connection uses.
inline constexpr std::uint16_t protocol_port = 3290;

}  // namespace skyloom
