#pragma once

#include <string>
#include <vector>

#include "refusal.hpp"

namespace skyloom::cli {

// The files that "send PATH..." stands for. Each operand must name a regular file or a folder
// (a typing mistake is reported, not skipped); operands are made absolute, as the desktop's
// dialogs and drops hand them over, with "." components and trailing slashes dropped, and then
// expanded exactly as the desktop expands a drop. A selection without any regular file is
// refused.
[[nodiscard]] Checked<std::vector<std::string>> select_files(
    const std::vector<std::string>& operands);

// The folder that "receive [FOLDER]" writes into: the operand, or the current directory, as
// an absolute path; it must be an existing folder that this user may write into. A refusal
// names the folder, so the mistake shows before any hotspot is made.
[[nodiscard]] Checked<std::string> select_folder(const std::vector<std::string>& operands);

}  // namespace skyloom::cli
