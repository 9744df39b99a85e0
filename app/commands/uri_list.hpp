#pragma once

#include <string>
#include <vector>

namespace skyloom::app {

// The local paths in a dropped URI list (null-terminated, as GTK hands it over), in order.
// Entries that are not file URIs are left out; paths that are not UTF-8 get U+FFFD.
[[nodiscard]] std::vector<std::string> paths_from_uris(const char* const* uris);

}  // namespace skyloom::app
