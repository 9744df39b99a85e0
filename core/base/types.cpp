/*
 * Turns command-line text into a Peer or a Mode, failing with an Invalid error on any text or
 * combination it does not accept; parse_mode also checks that send comes with files and receive
 * with a folder.
 */
#include "base/types.hpp"

namespace skyloom {

Result<Peer> parse_peer(std::string_view text) {
  // Compares against each name in order and returns the first match.
  for (const auto& [name, peer] : peer_names) {
    if (name == text)
      return peer;
  }
  return fail("Bad peer: " + std::string(text), ErrorKind::Invalid);
}

Result<Mode> parse_mode(std::string_view text, const std::optional<std::vector<std::string>>& files,
                        const std::optional<std::string>& folder) {
  if (text == "send") {
    if (!files)
      return fail("Send mode selected but no files present.", ErrorKind::Invalid);
    Send send;
    send.files.reserve(files->size());
    for (const std::string& file : *files) {
      std::filesystem::path path(file);
      // The name shown for each file is its last component: a path must end in one.
      if (!path.has_filename() || path.filename() == "..")
        return fail("could not get filename from PathBuf", ErrorKind::Invalid);
      // For example "docs/a.txt" passes, while "docs/" or "/" has no filename and fails above.
      send.files.push_back(std::move(path));
    }
    return send;
  }
  if (text == "receive") {
    if (!folder)
      return fail("Receive mode selected but no folder present.", ErrorKind::Invalid);
    return Receive{*folder};
  }
  return fail("Bad mode: " + std::string(text), ErrorKind::Invalid);
}

}  // namespace skyloom
