/*
 * Filesystem helpers for a transfer: the text form of paths, the check before receiving into a
 * folder, a one-level listing, parent creation and a complete write. Failures come back as Status
 * built from the system's error codes.
 */
#include "utils/fs.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/utf8.hpp"

namespace skyloom::utils {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
  return from_utf8_lossy(path.native());
}

Status check_receive_folder(const fs::path& folder) {
  const std::string name = path_text(folder);
  struct stat status {};
  // stat follows links, so a link to a folder is accepted.
  if (::stat(folder.c_str(), &status) != 0) {
    const int err = errno;
    // ENOTDIR means a component of the path is not a folder, which is also reported as not
    // existing.
    if (err == ENOENT || err == ENOTDIR)
      return fail(name + " does not exist", ErrorKind::Invalid,
                  std::error_code(err, std::system_category()));
    return fail(name + ": " + std::error_code(err, std::system_category()).message(),
                ErrorKind::Invalid, std::error_code(err, std::system_category()));
  }
  if (!S_ISDIR(status.st_mode))
    return fail(name + " is not a folder", ErrorKind::Invalid);
  // Creating a file takes write and search permission on the folder. The effective ids are the
  // ones that count, and a read-only mount refuses even root.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const std::error_code code(errno, std::system_category());
    return fail(name + " is not writable: " + code.message(), ErrorKind::Invalid, code);
  }
  return {};
}

DirListing expand_dir(const fs::path& folder) {
  DirListing listing;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return listing;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failed step ends the listing but keeps the entries already gathered.
    if (ec)
      break;
    const fs::path entry = folder / it->path().filename();
    // symlink_status does not follow links, so a link is neither folder nor file and drops out; an
    // entry that fails is skipped on its own.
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
  // A bare name such as "a.txt" has no parent, and the root is its own parent: there is nothing to
  // create.
  if (parent.empty() || parent == path)
    return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec)
    return fail(ec);
  return {};
}

Status write_fully(int file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail_errno(errno);
    }
    // A short write moves on by what was written: with 10 bytes and 4 written, the next call gets
    // the remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace skyloom::utils
