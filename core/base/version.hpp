#pragma once

#include <string_view>

namespace skyloom {

// The program's version as the build names it; the protocol has a version of its own
// (wire::protocol_version).
inline constexpr std::string_view program_version = SKYLOOM_VERSION;

}  // namespace skyloom
