#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// The name a file travels under: "sub/f.txt", relative, "/"-separated. The sender makes it from
// the file's path below a prefix shared by all files of the transfer; the receiver reads it back
// from an untrusted peer, so it is checked before anything on the disk is looked at.
namespace skyloom::wire_name {

// The folder that each sent file's name is taken relative to. It follows the depth of each
// file's parent folder rather than comparing components: that is what peers have always
// received, so names must come out the same, even where a computed common ancestor would differ.
[[nodiscard]] std::filesystem::path compute_prefix(const std::vector<std::filesystem::path>& files);

// The path below `prefix`, component by component, joined with "/" ("sub/f.txt"). A component
// that is not valid UTF-8 travels with its invalid bytes replaced.
[[nodiscard]] Result<std::string> from_path(const std::filesystem::path& path,
                                            const std::filesystem::path& prefix);

// A received name split into the folders above the file and the file's own name. Empty and "."
// components ("a//b", "./a") are dropped, as appending the name to a folder path would.
struct ReceivePath {
  std::vector<std::string> folders;
  std::string file;
};

// Refuses a name that is empty, absolute, holds a ".." component or a NUL byte, or names no
// file ("a/", "a/.").
[[nodiscard]] Result<ReceivePath> parse(std::string_view name);

}  // namespace skyloom::wire_name
