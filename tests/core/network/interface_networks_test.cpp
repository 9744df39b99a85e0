/*
 * Checks network::membership for an address on an interface. The result is Inside when the address
 * lies in one of the interface's networks and Outside when it does not. It is NoNetwork when the
 * interface has no network at all, as for the made-up name skyloom-none0.
 */
#include <string>

#include <gtest/gtest.h>
#include <asio/ip/address_v4.hpp>

#include "network/interface_networks.hpp"

namespace skyloom {
namespace {

TEST(InterfaceNetworks, TellsWhetherAnAddressIsOnAnInterfacesNetworks) {
  using network::Membership;
  struct Case {
    std::string interface;
    std::string address;
    Membership expected;
  };
  const Case cases[] = {
      {"lo", "127.0.0.1", Membership::Inside},
      {"lo", "127.200.3.4", Membership::Inside},  // the whole 127.0.0.0/8
      {"lo", "10.42.0.7", Membership::Outside},
      {"lo", "128.0.0.1", Membership::Outside},
      {"skyloom-none0", "127.0.0.1", Membership::NoNetwork},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(network::membership(c.interface, asio::ip::make_address_v4(c.address)), c.expected)
        << c.interface << " " << c.address;
  }
}

}  // namespace
}  // namespace skyloom
