/*
 * Tells whether an IPv4 address lies on one of an interface's own networks, reading them through
 * getifaddrs rather than through an outside tool.
 */
#include "network/interface_networks.hpp"

#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace skyloom::network {

Membership membership(const std::string& interface, const asio::ip::address_v4& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return Membership::NoNetwork;
  const std::uint32_t wanted = address.to_uint();
  Membership found = Membership::NoNetwork;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
        entry->ifa_addr->sa_family != AF_INET || interface != entry->ifa_name) {
      continue;
    }
    sockaddr_in own{};
    sockaddr_in mask{};
    std::memcpy(&own, entry->ifa_addr, sizeof own);
    std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
    const std::uint32_t m = ntohl(mask.sin_addr.s_addr);
    if (((ntohl(own.sin_addr.s_addr) ^ wanted) & m) == 0) {
      found = Membership::Inside;
      break;
    }
    // Set only after a non-matching IPv4 entry of this interface, so NoNetwork survives only when
    // it has none.
    found = Membership::Outside;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace skyloom::network
