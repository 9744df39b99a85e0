#pragma once

#include <string>

namespace skyloom::cli {

// The short synopsis printed after a usage error.
[[nodiscard]] std::string usage_text();

// The full manual printed by --help: every command, option, exit status and an example.
[[nodiscard]] std::string help_text();

}  // namespace skyloom::cli
