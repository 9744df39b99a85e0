#include "stream/receive_path.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace skyloom::receiving {
namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

tl::unexpected<Error> refuse(std::string_view why) {
  return fail("Refused the peer's file name: " + std::string(why));
}

std::vector<std::string_view> split(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash - start));
    if (slash == std::string_view::npos)
      return parts;
    start = slash + 1;
  }
}

// Opens one folder below `parent` without following a symbolic link in its place.
Result<UniqueFd> open_folder(int parent, const std::string& name) {
  UniqueFd fd(::openat(parent, name.c_str(), dir_flags));
  if (fd.valid())
    return fd;
  const int err = errno;
  struct stat st {};
  if ((err == ELOOP || err == ENOTDIR) &&
      ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return fail("Refusing to follow the symbolic link \"" + name + "\" in the receive folder");
  }
  return fail_errno(err);
}

}  // namespace

Result<ReceivePath> parse_received_name(std::string_view name) {
  if (name.empty())
    return refuse("it is empty");
  if (name.find('\0') != std::string_view::npos)
    return refuse("it contains a NUL byte");
  if (name.front() == '/')
    return refuse("it is an absolute path");
  const auto parts = split(name);
  ReceivePath path;
  for (std::string_view part : parts) {
    if (part == "..")
      return refuse("it leads out of the receive folder");
  }
  if (parts.back().empty() || parts.back() == ".")
    return refuse("it names a folder, not a file");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parts[i].empty() && parts[i] != ".")
      path.folders.emplace_back(parts[i]);
  }
  path.file = parts.back();
  return path;
}

Result<ReceiveFolder> ReceiveFolder::open(const std::filesystem::path& folder) {
  // The user chose this folder, so a link naming it is followed; below it nothing is.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid())
    return fail_errno(errno);
  return ReceiveFolder(std::move(fd));
}

std::optional<UniqueFd> ReceiveFolder::find_parent(const ReceivePath& path) const {
  UniqueFd current;
  for (const std::string& folder : path.folders) {
    UniqueFd next(::openat(walked_from(current), folder.c_str(), dir_flags));
    if (!next.valid())
      return std::nullopt;
    current = std::move(next);
  }
  if (!current.valid())
    current = UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current.valid())
    return std::nullopt;
  return current;
}

Result<UniqueFd> ReceiveFolder::make_parent(const ReceivePath& path) const {
  UniqueFd current;
  for (const std::string& folder : path.folders) {
    const int at = walked_from(current);
    // Files of one folder arrive one after another: the folder is usually there already.
    if (UniqueFd existing(::openat(at, folder.c_str(), dir_flags)); existing.valid()) {
      current = std::move(existing);
      continue;
    }
    if (::mkdirat(at, folder.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail_errno(errno);
    }
    auto next = open_folder(at, folder);
    if (!next)
      return tl::unexpected(next.error());
    current = std::move(*next);
  }
  if (!current.valid())
    current = UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current.valid())
    return fail_errno(errno);
  return current;
}

void pick_free_name(const UniqueFd& parent, std::string& file) {
  struct stat st {};
  for (std::int32_t counter = 1;; ++counter) {
    if (::fstatat(parent.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return;
    file = "(" + std::to_string(counter) + ") " + file;
  }
}

Result<UniqueFd> create_output_file(const UniqueFd& parent, const std::string& file) {
  UniqueFd fd(::openat(parent.get(), file.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid())
    return fail_errno(errno);
  return fd;
}

}  // namespace skyloom::receiving
