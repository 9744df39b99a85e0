/*
 * Picks the hotspot's WiFi interface from the network manager's listing, or builds the refusal
 * that explains why none can be used. When the listing itself failed, program_on_path searches
 * PATH for nmcli the way execvp would, so a missing tool is reported apart from any other failure.
 * interface_list formats the names that the refusal messages append after their colon.
 */
#include "interface_choice.hpp"

#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace skyloom::cli {

namespace {

constexpr std::string_view none_found = "No WiFi interfaces found. Skyloom only works over WiFi.";
constexpr std::string_view nmcli_missing =
    "nmcli, NetworkManager's command-line tool, was not found: skyloom-cli makes and joins "
    "hotspots through it.\nInstall the network-manager package (sudo apt install "
    "network-manager), or use --listen and --connect on a network both machines already share.";

// Puts each name on its own indented line, ready to follow a message's colon; an empty list yields
// an empty string.
std::string interface_list(const std::vector<WiFiInterface>& interfaces) {
  std::string list;
  for (const auto& interface : interfaces)
    list += "\n  " + interface.name;
  return list;
}

}  // namespace

bool program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // As execvp does when PATH is unset.
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  for (;;) {
    const auto end = folders.find(':');
    // An empty entry stands for the current folder.
    const std::string_view folder = folders.substr(0, end);
    std::string candidate(folder.empty() ? std::string_view(".") : folder);
    candidate += '/';
    candidate += name;
    // Only execute permission is tested; e.g. PATH "/usr/bin::/bin" tries /usr/bin/nmcli, ./nmcli,
    // then /bin/nmcli.
    if (::access(candidate.c_str(), X_OK) == 0)
      return true;
    if (end == std::string_view::npos)
      return false;
    folders.remove_prefix(end + 1);
  }
}

Checked<WiFiInterface> choose_interface(const std::optional<std::string>& requested,
                                        const Result<std::vector<WiFiInterface>>& discovered) {
  // A failed listing is blamed on a missing nmcli first, since its own error message says less
  // than that.
  if (!discovered) {
    if (!program_on_path("nmcli"))
      return refused(std::string(nmcli_missing));
    return refused(std::string(none_found) +
                   "\n(Listing the interfaces failed: " + discovered.error().message + ")");
  }
  // A requested name must match exactly, and it wins even when several interfaces were found.
  if (requested) {
    for (const auto& interface : *discovered) {
      if (interface.name == *requested)
        return interface;
    }
    // nmcli would only fail later, after the hotspot's profile was made.
    if (discovered->empty())
      return refused("No WiFi interface '" + *requested + "': " + std::string(none_found));
    return refused("No WiFi interface '" + *requested +
                   "'. WiFi interfaces found:" + interface_list(*discovered));
  }
  if (discovered->empty())
    return refused(std::string(none_found));
  // Exactly one interface is taken without --interface; two or more need an explicit choice.
  if (discovered->size() == 1)
    return discovered->front();
  return refused("Several WiFi interfaces found; choose one with --interface NAME:" +
                 interface_list(*discovered));
}

}  // namespace skyloom::cli
