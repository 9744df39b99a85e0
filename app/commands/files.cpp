/*
 * Answers whether a path names a folder, following links; any status error counts as false.
 */
#include "commands/files.hpp"

#include <filesystem>
#include <system_error>

namespace skyloom::app {

namespace fs = std::filesystem;

bool is_dir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

}  // namespace skyloom::app
