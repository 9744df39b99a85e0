/*
 * Turns the given paths into a flat list of regular files. Plain files are taken in order, and
 * folders go onto a stack that expand_dir unfolds one level at a time.
 */
#include "utils/expand_files.hpp"

#include <filesystem>
#include <system_error>

#include "utils/fs.hpp"

namespace skyloom::utils {

namespace fs = std::filesystem;

std::vector<std::string> expand_files(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  std::vector<fs::path> folders;
  for (const auto& text : paths) {
    const fs::path path(text);
    std::error_code ec;
    // fs::status follows links, so a given link to a folder is expanded; a path whose status
    // cannot be read is dropped.
    const fs::file_status status = fs::status(path, ec);
    if (ec)
      continue;
    if (fs::is_directory(status)) {
      folders.push_back(path);
    } else if (fs::is_regular_file(status)) {
      files.push_back(path_text(path));
    }
  }
  // A stack: the folder found last is searched first, with its whole subtree before the rest.
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    DirListing listing = expand_dir(folder);
    files.insert(files.end(), std::make_move_iterator(listing.files.begin()),
                 std::make_move_iterator(listing.files.end()));
    // Subfolders go on in listing order, so the last one listed is searched next.
    folders.insert(folders.end(), std::make_move_iterator(listing.subfolders.begin()),
                   std::make_move_iterator(listing.subfolders.end()));
  }
  return files;
}

}  // namespace skyloom::utils
