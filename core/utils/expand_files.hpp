#pragma once

#include <string>
#include <vector>

namespace skyloom::utils {

// The regular files that a selection of files and folders stands for, as the desktop program
// lists a drop: plain files first, in the given order; then the folders, depth first, the last
// given one first, each folder's own files before its subfolders' (again the last listed
// first). Symbolic links are followed for the given paths only; a path that cannot be read is
// left out without a message, and a folder given twice is listed twice.
[[nodiscard]] std::vector<std::string> expand_files(const std::vector<std::string>& paths);

}  // namespace skyloom::utils
