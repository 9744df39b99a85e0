#pragma once

#include <string>

namespace skyloom::cli {

// The synopsis printed after a usage error.
[[nodiscard]] std::string synopsis_text();

// What -h prints: the synopsis and one line for each option.
[[nodiscard]] std::string usage_text();

// The full manual printed by --help: every command, option, exit status and an example.
[[nodiscard]] std::string help_text();

}  // namespace skyloom::cli
