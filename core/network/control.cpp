/*
 * Nmcli hands each operation to the nmcli and route helpers and keeps the profile ledger in step
 * with them. The SSID is recorded before a hotspot is made or joined, so a profile left by a run
 * that fails halfway is still on record.
 */
#include "network/control.hpp"

#include <optional>

#include "network/gateway.hpp"
#include "network/hotspot.hpp"
#include "network/interfaces.hpp"
#include "network/profile_ledger.hpp"

namespace skyloom::network {

Status Nmcli::start_hotspot(const std::string& ssid, const std::string& password,
                            const std::string& interface) {
  record_profile(ssid);
  return network::start_hotspot(ssid, password, interface);
}

Status Nmcli::join_hotspot(const std::string& ssid, const std::string& password,
                           const std::string& interface) {
  record_profile(ssid);
  return network::join_hotspot(ssid, password, interface);
}

Status Nmcli::stop_hotspot(const std::string& ssid) {
  auto stopped = network::stop_hotspot(ssid, replies_);
  // The record is forgotten only after the delete succeeded; after a failed delete,
  // remove_left_profiles can still find the profile later.
  if (stopped)
    forget_profile(ssid);
  return stopped;
}

Result<std::string> Nmcli::find_gateway(const std::string& interface) {
  return network::find_gateway(interface);
}

Result<std::vector<WiFiInterface>> Nmcli::wifi_interfaces() {
  return get_wifi_interfaces();
}

std::shared_ptr<Control> nmcli(LogSink replies) {
  return std::make_shared<Nmcli>(std::move(replies));
}

}  // namespace skyloom::network
