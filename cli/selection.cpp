#include "selection.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "skyloom/engine.hpp"

namespace skyloom::cli {
namespace {

namespace fs = std::filesystem;

// Absolute, with the folder part resolved by the system. A ".." may lead through a symbolic
// link, so only the system can tell where it goes; kept as written, it would reach the peer as
// part of a name ("../a.txt") that leads out of the receiving folder. The last component stays
// as given, so a link to a file is sent under its own name.
Checked<fs::path> absolute_path(const std::string& operand) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(operand), ec);
  if (ec)
    return refused("cannot use '" + operand + "': " + ec.message());
  fs::path clean;
  for (const auto& part : absolute) {
    if (part.empty() || part == ".")
      continue;
    clean /= part;
  }
  const fs::path resolved = clean.filename() == ".."
                                ? fs::canonical(clean, ec)
                                : fs::canonical(clean.parent_path(), ec) / clean.filename();
  if (ec)
    return refused("cannot read '" + operand + "': " + ec.message());
  return resolved;
}

}  // namespace

Checked<std::vector<std::string>> select_files(const std::vector<std::string>& operands) {
  std::vector<std::string> paths;
  for (const auto& operand : operands) {
    const auto absolute = absolute_path(operand);
    if (!absolute)
      return tl::unexpected(absolute.error());
    const fs::path& path = *absolute;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec)
      return refused("cannot read '" + operand + "': " + ec.message());
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
      return refused("'" + operand + "' is neither a regular file nor a folder");
    }
    paths.push_back(path.native());
  }
  auto files = expand_files(paths);
  if (files.empty())
    return refused("nothing to send: the folders hold no regular file");
  return files;
}

Checked<std::string> select_folder(const std::vector<std::string>& operands) {
  const std::string operand = operands.empty() ? "." : operands.front();
  std::error_code ec;
  // Named as the user will look for it, even when a folder on the way is missing.
  const fs::path named = fs::absolute(fs::path(operand), ec).lexically_normal();
  if (!ec && fs::status(named, ec).type() == fs::file_type::not_found) {
    return refused("the receive folder '" + named.native() + "' does not exist");
  }
  const auto absolute = absolute_path(operand);
  if (!absolute)
    return tl::unexpected(absolute.error());
  const fs::path& folder = *absolute;
  if (!fs::is_directory(folder, ec)) {
    return refused("'" + operand + "' is not a folder" +
                   (ec ? ": " + ec.message() : std::string()));
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return refused("the receive folder '" + folder.native() +
                   "' is not writable: " + std::strerror(errno));
  }
  return folder.native();
}

}  // namespace skyloom::cli
