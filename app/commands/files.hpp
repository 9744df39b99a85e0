#pragma once

#include <string>
#include <vector>

#include "utils/expand_files.hpp"

namespace skyloom::app {

// The page's folder expansion is the engine's, shared with the command-line client.
using utils::expand_files;

// True for a folder or a link to one; false for anything else, including every error.
[[nodiscard]] bool is_dir(const std::string& path);

}  // namespace skyloom::app
