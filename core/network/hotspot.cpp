/*
 * Drives NetworkManager through nmcli to create, join and delete the WiFi profile of one transfer,
 * and decides which side hosts. Creating and joining are fixed lists of nmcli calls that run_all
 * runs in order. Each call names the profile by its SSID, so the first one (con add with con-name
 * set to the SSID) must succeed before the modify and up calls can find the profile.
 */
#include "network/hotspot.hpp"

#include <string_view>
#include <vector>

#include "utils/run_command.hpp"
#include "utils/utf8.hpp"

namespace skyloom::network {
namespace {

using Arguments = std::vector<std::string>;

// Runs each argument list as one nmcli call, strictly in order, and stops at the first call
// that cannot start (the operating system's error) or does not exit with 0 (`context` and the
// tool's stderr; its stdout is never read).
Status run_all(const std::vector<Arguments>& runs, std::string_view context) {
  for (const auto& arguments : runs) {
    auto output = utils::run_command("nmcli", arguments);
    SKYLOOM_RETURN_IF_ERROR(output);
    // A tool that started but exited non-zero becomes an Io error carrying its stderr. A tool that
    // could not start keeps the error run_command gave.
    if (!output->success()) {
      return fail(std::string(context) + ": " + utils::from_utf8_lossy(output->stderr_bytes),
                  ErrorKind::Io);
    }
  }
  return {};
}

Arguments add_profile(const std::string& ssid, const std::string& interface) {
  return {"con",      "add", "type",        "wifi", "ifname", interface,
          "con-name", ssid,  "autoconnect", "yes",  "ssid",   ssid};
}

Arguments modify(const std::string& ssid, std::string setting, std::string value) {
  return {"con", "modify", ssid, std::move(setting), std::move(value)};
}

}  // namespace

bool is_hosting(Peer peer, const Mode& mode) {
  switch (peer) {
    case Peer::Linux:
      // Between two Linux machines the receiver hosts: receiving returns true and sending returns
      // false.
      return !is_send(mode);
    case Peer::Windows:
      return false;
    case Peer::Android:
    case Peer::IOS:
    case Peer::Mac:
      return true;
  }
  // Reached only for a value outside the enumerators; such a peer is hosted for, as phones and
  // Macs are.
  return true;
}

Status start_hotspot(const std::string& ssid, const std::string& password,
                     const std::string& interface) {
  // The access point uses WPA2 (rsn) with CCMP only and protected management frames off.
  // ipv4.method shared makes NetworkManager give the clients addresses. The key is set just before
  // activation.
  const std::vector<Arguments> runs = {
      add_profile(ssid, interface),
      {"con", "modify", ssid, "802-11-wireless.mode", "ap", "ipv4.method", "shared"},
      modify(ssid, "wifi-sec.key-mgmt", "wpa-psk"),
      modify(ssid, "wifi-sec.pmf", "disable"),
      modify(ssid, "wifi-sec.pairwise", "ccmp"),
      modify(ssid, "wifi-sec.group", "ccmp"),
      modify(ssid, "wifi-sec.proto", "rsn"),
      modify(ssid, "wifi-sec.psk", password),
      {"con", "up", ssid},
  };
  return run_all(runs, "Could not start hotspot");
}

Status join_hotspot(const std::string& ssid, const std::string& password,
                    const std::string& interface) {
  const std::vector<Arguments> runs = {
      add_profile(ssid, interface),
      modify(ssid, "wifi-sec.key-mgmt", "wpa-psk"),
      modify(ssid, "wifi-sec.psk", password),
      {"con", "up", ssid},
  };
  return run_all(runs, "Error joining hotspot");
}

Status stop_hotspot(const std::optional<std::string>& ssid, const LogSink& replies) {
  if (!ssid)
    return {};
  auto output = utils::run_command("nmcli", Arguments{"connection", "delete", *ssid});
  SKYLOOM_RETURN_IF_ERROR(output);
  // On a non-zero exit, stderr becomes the error and nothing is sent to replies.
  if (!output->success())
    return fail(utils::from_utf8_lossy(output->stderr_bytes), ErrorKind::Io);
  if (replies)
    replies("Stop hotspot output: " + utils::from_utf8_lossy(output->stdout_bytes) + "\n");
  return {};
}

}  // namespace skyloom::network
