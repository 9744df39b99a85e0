/*
 * Turns the paths of sent files into relative, "/"-joined wire names, and checks names read from a
 * peer before they reach the disk. compute_prefix picks the shared folder by depth, and from_path
 * strips that folder from each file's path. parse uses split to break a received name into parts,
 * refusing unsafe forms before it builds the folder list and the file name.
 */
#include "stream/wire_name.hpp"

#include <iterator>

#include "utils/fs.hpp"

namespace skyloom::wire_name {
namespace {

namespace fs = std::filesystem;

// The number of components, the root counting as one.
std::ptrdiff_t depth(const fs::path& path) {
  // Counts the components by iterating over the path: "/a/b" gives "/", "a" and "b", so its depth
  // is 3.
  return std::distance(path.begin(), path.end());
}

// A root-only or empty path gets an empty parent, not itself, so repeated calls in compute_prefix
// can reach depth 0.
fs::path parent(const fs::path& path) {
  if (!path.has_relative_path())
    return {};
  return path.parent_path();
}

tl::unexpected<Error> refuse(std::string_view why) {
  return fail("Refused the peer's file name: " + std::string(why), ErrorKind::Peer);
}

// Always yields at least one part, and keeps the empty ones: "a//b/" gives "a", "", "b" and "".
// When no slash is left, the length is npos minus start, which substr clamps to the rest of the
// name.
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

}  // namespace

fs::path compute_prefix(const std::vector<fs::path>& files) {
  if (files.empty())
    return {};
  fs::path prefix = parent(files.front());
  // For the files "/d/x/f1" and "/d/y/f2", the prefix starts as "/d/x" (depth 3). The folder
  // "/d/y" has the same depth, so the prefix becomes "/d". A deeper folder leaves the prefix as it
  // is.
  for (auto it = std::next(files.begin()); it != files.end(); ++it) {
    fs::path folder = parent(*it);
    if (depth(folder) < depth(prefix)) {
      prefix = std::move(folder);
    } else if (depth(folder) == depth(prefix)) {
      prefix = parent(folder);
    }
  }
  return prefix;
}

Result<std::string> from_path(const fs::path& path, const fs::path& prefix) {
  auto it = path.begin();
  // Each non-empty prefix component must match the path's next component, in order.
  for (const fs::path& part : prefix) {
    if (part.empty())
      continue;  // a trailing separator
    if (it == path.end() || *it != part)
      return fail("Prefix not found in the file's path", ErrorKind::Invalid);
    ++it;
  }
  std::string name;
  for (; it != path.end(); ++it) {
    // A root left over (files directly under "/") would make the name absolute, which every
    // receiver must refuse; the name is always relative.
    if (it->empty() || *it == path.root_directory())
      continue;
    if (!name.empty())
      name += '/';
    name += utils::path_text(*it);
  }
  return name;
}

Result<ReceivePath> parse(std::string_view name) {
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
  // split keeps a trailing empty part, so "a/" ends in "" and is refused here.
  if (parts.back().empty() || parts.back() == ".")
    return refuse("it names a folder, not a file");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parts[i].empty() && parts[i] != ".")
      path.folders.emplace_back(parts[i]);
  }
  path.file = parts.back();
  return path;
}

}  // namespace skyloom::wire_name
