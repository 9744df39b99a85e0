#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "base/ui.hpp"

namespace skyloom {

// Whether the other device ended the connection (it closed or reset it), as opposed to this
// device failing or the connection dying on the way. Decided by the error's code alone.
[[nodiscard]] bool peer_ended_connection(const Error& error);

// What the user is told when the other device ended the connection in the middle of the files:
// how far the transfer got, and, for a sender whose receiver never confirmed a file, the likely
// reasons (a receiver with another password stops at the first chunk). Any other error is kept
// as it is. Kind and code never change.
[[nodiscard]] Error explain_stop(const Error& error, Role role, const Totals& totals,
                                 std::uint64_t confirmed);

}  // namespace skyloom
