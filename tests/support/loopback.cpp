#include "support/loopback.hpp"

namespace skyloom::testing {

SocketPair make_socket_pair(asio::io_context& io) {
  using asio::ip::tcp;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  return SocketPair{std::move(client), std::move(server)};
}

std::uint16_t free_port() {
  // Asked on every address, as the engine listens: the port is then free on loopback too.
  asio::io_context io;
  const asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
  return probe.local_endpoint().port();
}

}  // namespace skyloom::testing
