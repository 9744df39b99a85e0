#pragma once

#include <string_view>

namespace skyloom::cli {

// Writes all of `text` to a file descriptor, repeating interrupted and short writes. A closed or
// broken stream loses the text without an error: the transfer itself goes on.
void write_text(int fd, std::string_view text);

}  // namespace skyloom::cli
