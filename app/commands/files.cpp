#include "commands/files.hpp"

#include <filesystem>
#include <system_error>

#include "utils/fs.hpp"

namespace skyloom::app {

namespace fs = std::filesystem;

std::vector<std::string> expand_files(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  std::vector<fs::path> folders;
  for (const std::string& text : paths) {
    std::error_code ec;
    const fs::path path(text);
    const fs::file_status status = fs::status(path, ec);
    if (ec)
      continue;
    if (fs::is_directory(status)) {
      folders.push_back(path);
    } else if (fs::is_regular_file(status)) {
      files.push_back(utils::path_text(path));
    }
  }
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    utils::DirListing listing = utils::expand_dir(folder);
    files.insert(files.end(), std::make_move_iterator(listing.files.begin()),
                 std::make_move_iterator(listing.files.end()));
    folders.insert(folders.end(), std::make_move_iterator(listing.subfolders.begin()),
                   std::make_move_iterator(listing.subfolders.end()));
  }
  return files;
}

bool is_dir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

}  // namespace skyloom::app
