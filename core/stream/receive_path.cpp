#include "stream/receive_path.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloom::receiving {
namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens one folder below `parent` without following a symbolic link in its place.
Result<UniqueFd> open_folder(int parent, const std::string& name) {
  UniqueFd fd(::openat(parent, name.c_str(), dir_flags));
  if (fd.valid())
    return fd;
  const int err = errno;
  struct stat st {};
  if ((err == ELOOP || err == ENOTDIR) &&
      ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return fail("Refusing to follow the symbolic link \"" + name + "\" in the receive folder",
                ErrorKind::Io, std::error_code(err, std::system_category()));
  }
  return fail_errno(err);
}

}  // namespace

Result<ReceiveFolder> ReceiveFolder::open(const std::filesystem::path& folder) {
  // The user chose this folder, so a link naming it is followed; below it nothing is.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid())
    return fail_errno(errno);
  return ReceiveFolder(std::move(fd));
}

std::optional<UniqueFd> ReceiveFolder::find_parent(const wire_name::ReceivePath& path) const {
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

Result<UniqueFd> ReceiveFolder::make_parent(const wire_name::ReceivePath& path) const {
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
    SKYLOOM_RETURN_IF_ERROR(next);
    current = std::move(*next);
  }
  if (!current.valid())
    current = UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current.valid())
    return fail_errno(errno);
  return current;
}

std::string shorten_stem(std::string_view name, std::size_t limit) {
  if (name.size() <= limit)
    return std::string(name);
  // An extension is kept only when it leaves room for a free-name prefix and some of the stem.
  constexpr std::size_t stem_room = 16;
  std::string_view extension;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && name.size() - dot + stem_room <= limit)
    extension = name.substr(dot);
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  std::size_t keep = limit - extension.size();
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
    --keep;
  std::string shortened(stem.substr(0, keep));
  shortened += extension;
  return shortened;
}

std::string part_name(std::string_view final_name) {
  std::string part = shorten_stem(final_name, name_limit - part_suffix.size());
  part += part_suffix;
  return part;
}

// The limit holds for the bytes stored: a name whose invalid bytes each became U+FFFD (three
// bytes) may have outgrown it.
FreeName::FreeName(const UniqueFd& parent, std::string file)
    : parent_(parent), original_(std::move(file)), name_(shorten_stem(original_, name_limit)) {
  settle();
}

FreeName::FreeName(const UniqueFd& parent, std::string file, FoundAbsent)
    : parent_(parent), original_(std::move(file)), name_(original_) {}

FreeName::FreeName(const UniqueFd& parent, std::string file, FinalOnly)
    : parent_(parent),
      original_(std::move(file)),
      name_(shorten_stem(original_, name_limit)),
      parts_taken_(false) {
  settle();
}

bool FreeName::taken() {
  // Anything under the name (a folder or a pipe as much as a file or a link) is in the way, as
  // is anything under its ".part" name.
  struct stat st {};
  return ::fstatat(parent_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
         (parts_taken_ &&
          ::fstatat(parent_.get(), part_name(name_).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
}

void FreeName::settle() {
  while (taken())
    next();
}

void FreeName::next() {
  // Appended piece by piece: one concatenation expression trips GCC's -Wrestrict at -O3.
  std::string prefixes = "(";
  prefixes += std::to_string(counter_++);
  prefixes += ") ";
  // Prefixes pile up in front of the name until they would crowd the name itself out; then a
  // single one starts over.
  constexpr std::size_t name_room = 32;
  if (prefixes.size() + prefixes_.size() + std::min(original_.size(), name_room) <= name_limit)
    prefixes += prefixes_;
  prefixes_ = std::move(prefixes);
  name_ = prefixes_;
  name_ += shorten_stem(original_, name_limit - prefixes_.size());
  settle();
}

Result<PartFile> create_part_file(const UniqueFd& parent, FreeName& name) {
  for (;;) {
    if (name.name().size() > name_limit)
      return fail_errno(ENAMETOOLONG);
    // Whatever appears under the final name later is met by the no-replace rename, which moves
    // on to the next free name.
    std::string part = part_name(name.name());
    UniqueFd fd(::openat(parent.get(), part.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid())
      return PartFile{std::move(fd), std::move(part)};
    if (errno != EEXIST)
      return fail_errno(errno);
    name.next();
  }
}

namespace {

// Whether `name` in `parent` is the file open as `written`, without following a link there.
Status is_written_file(const UniqueFd& parent, const std::string& name, const UniqueFd& written) {
  struct stat at_name {};
  struct stat open_file {};
  if (::fstat(written.get(), &open_file) != 0)
    return fail_errno(errno);
  if (::fstatat(parent.get(), name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0 ||
      at_name.st_dev != open_file.st_dev || at_name.st_ino != open_file.st_ino) {
    return fail(name + " is not the file that was written: something took the place of " +
                    part_name(name) + " while the data arrived. Neither was touched further.",
                ErrorKind::Io);
  }
  return {};
}

}  // namespace

Status rename_to_final(const UniqueFd& parent, const std::string& part, FreeName& name,
                       const UniqueFd& written) {
  for (;;) {
    if (::renameat2(parent.get(), part.c_str(), parent.get(), name.name().c_str(),
                    RENAME_NOREPLACE) == 0) {
      return is_written_file(parent, name.name(), written);
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without no-replace renames: a new hard link never replaces either. The
      // link is checked before the ".part" name goes, so a swapped one is left as it was.
      if (::linkat(parent.get(), part.c_str(), parent.get(), name.name().c_str(), 0) == 0) {
        const auto same = is_written_file(parent, name.name(), written);
        SKYLOOM_RETURN_IF_ERROR(same);
        (void)::unlinkat(parent.get(), part.c_str(), 0);
        return {};
      }
      err = errno;
    }
    if (err != EEXIST)
      return fail_errno(err);
    name.next();
  }
}

}  // namespace skyloom::receiving
