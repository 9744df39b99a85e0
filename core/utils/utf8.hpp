#pragma once

#include <string>
#include <string_view>

namespace skyloom::utils {

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD, so text from outside
// programs, file names and peers is never rejected for its encoding.
[[nodiscard]] std::string from_utf8_lossy(std::string_view bytes);

}  // namespace skyloom::utils
