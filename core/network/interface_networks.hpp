#pragma once

#include <string>

#include <asio/ip/address_v4.hpp>

namespace skyloom::network {

// Where an IPv4 address lies with respect to the IPv4 networks (address and netmask) that one
// interface has right now.
enum class Membership {
  Inside,     // in at least one of them
  Outside,    // the interface has IPv4 networks, and the address is in none of them
  NoNetwork,  // the interface has no IPv4 address (or the system would not list addresses)
};

[[nodiscard]] Membership membership(const std::string& interface,
                                    const asio::ip::address_v4& address);

}  // namespace skyloom::network
