#pragma once

#include <cstdint>
#include <optional>

namespace skyloom::testing {

// How many segments carrying data the kernel has sent on a TCP socket so far (retransmissions
// included), or nothing when it does not say. With no-delay on, a message written in one call
// leaves as one segment as long as it fits one; written in several calls it leaves as several.
[[nodiscard]] std::optional<std::uint32_t> data_segments_sent(int socket);

}  // namespace skyloom::testing
