/*
 * Finds the folder that sent file names are made relative to, by comparing only the depths of the
 * files' parent folders, never their components.
 */
#include "transfer/prefix.hpp"

#include <iterator>

namespace skyloom {
namespace {

namespace fs = std::filesystem;

// The number of components, the root counting as one.
std::ptrdiff_t depth(const fs::path& path) {
  return std::distance(path.begin(), path.end());
}

fs::path parent(const fs::path& path) {
  if (!path.has_relative_path())
    return {};
  return path.parent_path();
}

}  // namespace

fs::path compute_prefix(const std::vector<fs::path>& files) {
  if (files.empty())
    return {};
  fs::path prefix = parent(files.front());
  for (auto it = std::next(files.begin()); it != files.end(); ++it) {
    fs::path folder = parent(*it);
    // A shallower parent replaces the prefix; one of equal depth moves it up one level. For /a/b/x
    // then /a/c/y the prefix goes from /a/b to /a, and /a/b/x with /a/b/y also gives /a.
    if (depth(folder) < depth(prefix)) {
      prefix = std::move(folder);
    } else if (depth(folder) == depth(prefix)) {
      prefix = parent(folder);
    }
  }
  return prefix;
}

}  // namespace skyloom
