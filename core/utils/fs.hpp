#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace skyloom::utils {

struct DirListing {
  std::vector<std::string> files;                 // regular files, as text
  std::vector<std::filesystem::path> subfolders;  // directories
};

// One level of a folder in the order the system lists it. Symbolic links, devices, sockets and
// pipes are skipped; a folder that cannot be listed gives two empty lists.
[[nodiscard]] DirListing expand_dir(const std::filesystem::path& folder);

// Creates every missing folder above the file that `path` names.
[[nodiscard]] Status make_parent_directories(const std::filesystem::path& path);

// Whether files can be received into `folder`: it exists, is a folder (or a link to one), and
// this process may create entries in it. The error text names the folder and the reason.
[[nodiscard]] Status check_receive_folder(const std::filesystem::path& folder);

// Writes every byte to `file`, as many calls as it takes; the system's error otherwise.
[[nodiscard]] Status write_fully(int file, std::span<const std::uint8_t> bytes);

// A path as text, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace skyloom::utils
