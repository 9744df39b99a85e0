#include "transfer/accept.hpp"

#include <asio/this_coro.hpp>

#include "network/interface_networks.hpp"
#include "runtime/async.hpp"
#include "runtime/deadline.hpp"
#include "transfer/handshake.hpp"

namespace skyloom {
namespace {

using asio::ip::tcp;

constexpr std::string_view waiting = "Waiting for connection...";

// Version and mode, as the host runs them, within the limit. A peer that stays silent, or stops
// half way, is cut off when the limit passes rather than holding the listener.
asio::awaitable<Status> confirm_within(const Mode& mode, wire::Connection& connection,
                                       std::chrono::seconds limit) {
  const PeerResource host = Hosted{};
  Status agreed;
  {
    const Deadline deadline(connection, limit);
    agreed = co_await confirm_version(host, connection);
    if (agreed)
      agreed = co_await confirm_mode(mode, host, connection);
    // Checked even after success: a limit that passed just as the exchange ended has shut
    // the connection down already.
    if (deadline.expired()) {
      agreed = fail(
          "it did not confirm version and direction within " + std::to_string(limit.count()) + " s",
          ErrorKind::Peer);
    }
  }
  co_return agreed;
}

void drop(wire::Connection& connection) {
  // Shut down first, so the peer reads whatever verdict it was sent and then the end.
  std::error_code ignored;
  connection.shutdown(tcp::socket::shutdown_send, ignored);
  connection.close(ignored);
}

}  // namespace

asio::awaitable<Result<wire::Connection>> accept_peer(const Mode& mode, UI& ui,
                                                      const AcceptRules& rules) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
  const tcp::endpoint any(asio::ip::address_v4::any(), rules.port);
  std::error_code ec;
  if (acceptor.open(any.protocol(), ec); ec)
    co_return fail(ec);
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec)
    co_return fail(ec);
  if (acceptor.bind(any, ec); ec)
    co_return fail(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
    co_return fail(ec);
  ui.output(waiting);
  ui.stage(Stage::Waiting);

  for (;;) {
    auto accepted = co_await wire::accept(acceptor);
    SKYLOOM_CO_RETURN_IF_ERROR(accepted);
    wire::Connection connection = std::move(*accepted);
    std::error_code gone;
    const tcp::endpoint remote = connection.remote_endpoint(gone);
    if (gone)
      continue;  // reset before it was looked at: nothing is left to drop
    const std::string from = remote.address().to_string();

    if (rules.hotspot_interface &&
        network::membership(*rules.hotspot_interface, remote.address().to_v4()) ==
            network::Membership::Outside) {
      drop(connection);
      ui.output("Connection from " + from + " ignored: it is not on the hotspot's network");
      continue;
    }

    Status agreed = wire::tune_connection(connection, rules.limits);
    if (agreed)
      agreed = co_await confirm_within(mode, connection, rules.limits.handshake);
    if (agreed) {
      acceptor.close(ec);
      ui.output("Connection accepted");
      ui.stage(Stage::Connected);
      co_return std::move(connection);
    }
    drop(connection);
    ui.output("Connection from " + from + " turned away: " + agreed.error().message);
    ui.output(waiting);
    ui.stage(Stage::Waiting);
  }
}

}  // namespace skyloom
