#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "utils/unique_fd.hpp"

// Where a received file may go. The name comes from an untrusted peer, so it is checked before
// anything on the disk is looked at, and every path below the receive folder is walked one
// component at a time through directory descriptors without following symbolic links: neither
// a hostile name nor a link planted inside the folder can lead a look-up, a digest or a write
// outside it.
namespace skyloom::receiving {

// A received name split into the folders above the file and the file's own name. Empty and "."
// components ("a//b", "./a") are dropped, as appending the name to a folder path would.
struct ReceivePath {
  std::vector<std::string> folders;
  std::string file;
};

// Refuses a name that is empty, absolute, holds a ".." component or a NUL byte, or names no
// file ("a/", "a/.").
[[nodiscard]] Result<ReceivePath> parse_received_name(std::string_view name);

// The receive folder, held open for the whole file.
class ReceiveFolder {
 public:
  // Fails with the operating system's error when the folder is missing, is no folder or may
  // not be read.
  [[nodiscard]] static Result<ReceiveFolder> open(const std::filesystem::path& folder);

  // The folder that holds the file, when every folder of the path already exists as a real
  // folder; nothing otherwise. Creates nothing.
  [[nodiscard]] std::optional<UniqueFd> find_parent(const ReceivePath& path) const;

  // The folder that holds the file, creating the missing folders on the way.
  [[nodiscard]] Result<UniqueFd> make_parent(const ReceivePath& path) const;

 private:
  explicit ReceiveFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  // Where a walk goes on from: the last folder it opened, or the receive folder itself, which
  // the walk borrows rather than copies (each copy is two more system calls per file).
  [[nodiscard]] int walked_from(const UniqueFd& last) const {
    return last.valid() ? last.get() : fd_.get();
  }
  UniqueFd fd_;
};

// Changes `file` to the first free name in `parent`: "a.txt", "(1) a.txt", "(2) (1) a.txt"...
// A regular file or a symbolic link counts as taken; anything else is left for the creation to
// refuse.
void pick_free_name(const UniqueFd& parent, std::string& file);

// Creates a new file for writing; never truncates, never writes through a symbolic link.
[[nodiscard]] Result<UniqueFd> create_output_file(const UniqueFd& parent, const std::string& file);

}  // namespace skyloom::receiving
