#include "network/interfaces.hpp"

#include <string_view>

#include "utils/run_command.hpp"
#include "utils/utf8.hpp"

namespace skyloom::network {
namespace {

// A terse listing line is "device:type:state:connection". A line with no second field has no
// type and is skipped, so it neither ends the listing nor counts as a device.
void add_if_wifi(std::string_view line, std::vector<WiFiInterface>& interfaces) {
  const auto first_colon = line.find(':');
  if (first_colon == std::string_view::npos)
    return;
  const auto rest = line.substr(first_colon + 1);
  const auto type = rest.substr(0, rest.find(':'));
  if (type == "wifi")
    interfaces.push_back({std::string(line.substr(0, first_colon)), ""});
}

}  // namespace

Result<std::vector<WiFiInterface>> get_wifi_interfaces() {
  auto output = utils::run_command("nmcli", std::vector<std::string>{"-t", "device"});
  SKYLOOM_RETURN_IF_ERROR(output);
  const auto text = utils::from_utf8_lossy(output->stdout_bytes);

  std::vector<WiFiInterface> interfaces;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    add_if_wifi(line, interfaces);
  }
  return interfaces;
}

}  // namespace skyloom::network
