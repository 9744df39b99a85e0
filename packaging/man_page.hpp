#pragma once

#include <string>
#include <string_view>

namespace skyloom::packaging {

// What the first line of a man page names: the program, the manual section, and the text of
// the page's footer and header.
struct ManPageTitle {
  std::string_view name;
  int section = 1;
  std::string_view source;  // the program and its version, shown in the footer
  std::string_view manual;  // the manual's name, shown in the header
};

// Turns a manual laid out as a terminal man page (section headings at column 0, text indented,
// an option's or a command's text indented once more) into a man page in roff, so that the
// installed page is always the text `--help` prints. SYNOPSIS lines and the commands under
// EXAMPLES keep their line breaks; every other paragraph is refilled by the viewer.
[[nodiscard]] std::string manual_to_roff(std::string_view manual, const ManPageTitle& title);

}  // namespace skyloom::packaging
