// Writes skyloom-cli's man page, made from the manual that `skyloom-cli --help` prints.
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "man_page.hpp"
#include "usage.hpp"

// Exits with failure unless given exactly two arguments, the version text and the output path; on
// success main falls off its end and returns zero.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: skyloom-cli-man-page VERSION OUTPUT\n";
    return EXIT_FAILURE;
  }
  const std::string source = std::string("skyloom-cli ") + argv[1];
  const skyloom::packaging::ManPageTitle title{
      .name = "skyloom-cli", .section = 1, .source = source, .manual = "User Commands"};
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << skyloom::packaging::manual_to_roff(skyloom::cli::help_text(), title);
  // Closing before the check makes a failed flush show in the stream's state too, so a path that
  // cannot be opened or written ends with failure rather than a partial page.
  out.close();
  if (!out) {
    std::cerr << "skyloom-cli-man-page: cannot write " << argv[2] << "\n";
    return EXIT_FAILURE;
  }
}
