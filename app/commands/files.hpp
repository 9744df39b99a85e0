#pragma once

#include <string>
#include <vector>

namespace skyloom::app {

// The regular files named by `paths` and found below the folders among them. Named files come
// first, in input order; then folders depth first, the last waiting folder taken first. Paths
// that cannot be read are left out without a word; it never fails.
[[nodiscard]] std::vector<std::string> expand_files(const std::vector<std::string>& paths);

// True for a folder or a link to one; false for anything else, including every error.
[[nodiscard]] bool is_dir(const std::string& path);

}  // namespace skyloom::app
