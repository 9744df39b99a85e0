#include "utils/fs.hpp"

#include <system_error>

#include "utils/utf8.hpp"

namespace skyloom::utils {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
  return from_utf8_lossy(path.native());
}

DirListing expand_dir(const fs::path& folder) {
  DirListing listing;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return listing;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    const fs::path entry = folder / it->path().filename();
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_directory(status)) {
      listing.subfolders.push_back(entry);
    } else if (fs::is_regular_file(status)) {
      listing.files.push_back(path_text(entry));
    }
  }
  return listing;
}

Status make_parent_directories(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty() || parent == path)
    return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec)
    return fail(ec);
  return {};
}

}  // namespace skyloom::utils
