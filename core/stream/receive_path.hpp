#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "stream/wire_name.hpp"
#include "utils/unique_fd.hpp"

// Where a received file may go, once wire_name::parse has checked its name. Every path below the
// receive folder is walked one component at a time through directory descriptors without
// following symbolic links: neither a hostile name nor a link planted inside the folder can lead
// a look-up, a digest or a write outside it.
namespace skyloom::receiving {

// The receive folder, held open for the whole file.
class ReceiveFolder {
 public:
  // Fails with the operating system's error when the folder is missing, is no folder or may
  // not be read.
  [[nodiscard]] static Result<ReceiveFolder> open(const std::filesystem::path& folder);

  // The folder that holds the file, when every folder of the path already exists as a real
  // folder; nothing otherwise. Creates nothing.
  [[nodiscard]] std::optional<UniqueFd> find_parent(const wire_name::ReceivePath& path) const;

  // The folder that holds the file, creating the missing folders on the way.
  [[nodiscard]] Result<UniqueFd> make_parent(const wire_name::ReceivePath& path) const;

 private:
  explicit ReceiveFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  // Where a walk goes on from: the last folder it opened, or the receive folder itself, which
  // the walk borrows rather than copies (each copy is two more system calls per file).
  [[nodiscard]] int walked_from(const UniqueFd& last) const {
    return last.valid() ? last.get() : fd_.get();
  }
  UniqueFd fd_;
};

// The longest name a folder entry may have on Linux file systems, in bytes.
inline constexpr std::size_t name_limit = 255;
// What marks data that has not arrived whole.
inline constexpr std::string_view part_suffix = ".part";

// `name` cut to at most `limit` bytes by shortening its stem at a UTF-8 character boundary; the
// extension stays whole. A name without an extension (or with one too long to leave room for a
// stem) is cut at its end.
[[nodiscard]] std::string shorten_stem(std::string_view name, std::size_t limit);

// Where a file's data goes while it arrives: "<final name>.part", its stem shortened when that
// would outgrow the limit.
[[nodiscard]] std::string part_name(std::string_view final_name);

// The free-name sequence of one file in its folder: "a.txt", "(1) a.txt", "(2) (1) a.txt"...
// Each prefix goes in front of the previous ones. Where the result would outgrow the limit, the
// received name's stem is shortened, never its extension nor the prefixes; prefixes that would
// leave too little of the name start over with a single one; the received name itself is
// shortened the same way when it is too long already (after invalid bytes became U+FFFD). A
// name counts as taken when anything holds it (a file, a link, a folder, a pipe) or its ".part"
// name (data left by an earlier transfer is never overwritten).
class FreeName {
 public:
  // Settles on the first free name, starting with `file` itself.
  FreeName(const UniqueFd& parent, std::string file);
  // Starts with `file` itself, which a look-up without following links has just found absent.
  // Whether its ".part" name is free is left to create_part_file's exclusive create, which
  // moves on exactly as settling would have: two look-ups fewer for the usual new file.
  struct FoundAbsent {};
  FreeName(const UniqueFd& parent, std::string file, FoundAbsent);
  // Settles on the first name of the sequence under which nothing stands, whatever stands
  // under its ".part" name: where an earlier transfer of the same file left its data.
  struct FinalOnly {};
  FreeName(const UniqueFd& parent, std::string file, FinalOnly);

  [[nodiscard]] const std::string& name() const { return name_; }
  // Passes the current name by, taken after all, and settles on the next free one.
  void next();

 private:
  [[nodiscard]] bool taken();
  void settle();

  const UniqueFd& parent_;
  const std::string original_;  // the name as received
  std::string prefixes_;        // "(2) (1) "
  std::string name_;
  std::int32_t counter_ = 1;
  bool parts_taken_ = true;  // whether a ".part" name takes its final name too
};

// Where a file's data is written until it is complete.
struct PartFile {
  UniqueFd fd;
  std::string name;  // the ".part" name in the parent folder
};

// Creates the ".part" file of the current free name, new, for writing; never truncates, never
// writes through a symbolic link. A part name that turns out taken moves `name` on.
[[nodiscard]] Result<PartFile> create_part_file(const UniqueFd& parent, FreeName& name);

// Gives a complete file its final name without ever replacing an entry; a name taken
// meanwhile moves `name` on to the next free one. Then checks that the final name holds the very
// file written through `written` (its device and inode, no link followed): something else put
// in the ".part" file's place while the data arrived (a symbolic link, say) fails the file, and
// neither name is touched further.
[[nodiscard]] Status rename_to_final(const UniqueFd& parent, const std::string& part,
                                     FreeName& name, const UniqueFd& written);

}  // namespace skyloom::receiving
