#pragma once

#include <string>
#include <vector>

#include "skyloom/engine.hpp"

namespace skyloom::app {

// True for a folder or a link to one; false for anything else, including every error.
[[nodiscard]] bool is_dir(const std::string& path);

}  // namespace skyloom::app
