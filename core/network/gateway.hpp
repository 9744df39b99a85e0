#pragma once

#include <string>

#include "base/error.hpp"

namespace skyloom::network {

// The gateway address of every route that is up through a gateway ("UG") on a routing-table
// line that mentions `interface`, one per line, with the outer white space removed. Empty
// text means no such route exists yet; waiting for it is the caller's loop. The name is a
// grep pattern, so a name contained in another interface's name matches that one's routes too.
// The error side is only for a shell that cannot be started.
[[nodiscard]] Result<std::string> find_gateway(const std::string& interface);

}  // namespace skyloom::network
