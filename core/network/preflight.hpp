#pragma once

#include <vector>

#include "base/findings.hpp"

namespace skyloom::network {

// What would stop a transfer on this machine, found before a hotspot is made or joined (see
// Preflight in skyloom/engine.hpp). Every outside program runs as an argument vector.
[[nodiscard]] std::vector<Finding> preflight(const PreflightQuestion& question);

}  // namespace skyloom::network
