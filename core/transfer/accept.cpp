#include "transfer/accept.hpp"

#include <list>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "network/interface_networks.hpp"
#include "runtime/async.hpp"
#include "runtime/deadline.hpp"
#include "transfer/handshake.hpp"

namespace skyloom {
namespace {

using asio::ip::tcp;

constexpr std::string_view waiting = "Waiting for connection...";

// The handshake, as the host runs it, within the limit. A peer that stays silent, or stops
// half way, is cut off when the limit passes rather than holding the listener.
asio::awaitable<Result<Agreement>> confirm_within(const Mode& mode, wire::Connection& connection,
                                                  std::chrono::milliseconds limit,
                                                  const std::shared_ptr<HostSecret>& offer) {
  HandshakeResult agreed;
  {
    const Deadline deadline(connection, limit);
    agreed = co_await host_handshake(mode, connection, offer);
    // Checked even after success: a limit that passed just as the exchange ended has shut
    // the connection down already.
    if (deadline.expired()) {
      co_return fail("it did not confirm version and direction within " + wire::limit_text(limit),
                     ErrorKind::Peer);
    }
  }
  if (!agreed)
    co_return tl::unexpected(std::move(agreed.error().error));
  co_return std::move(*agreed);
}

void drop(wire::Connection& connection) {
  // Shut down first, so the peer reads whatever verdict it was sent and then the end.
  std::error_code ignored;
  connection.shutdown(tcp::socket::shutdown_send, ignored);
  connection.close(ignored);
}

// The connections whose handshakes run side by side, so that none of them, idle or slow, holds
// up another. It lives as long as the last of them: a handshake still under way when the
// listening ends runs on until its closed connection fails it, and then goes quietly.
struct Lobby {
  struct Guest {
    wire::Connection connection;
    std::string from;
    bool dropped = false;  // closed by the listener; its handshake goes quietly
  };

  Lobby(const Mode& m, const ConnectionLimits& l, std::shared_ptr<HostSecret> o, UI& u,
        tcp::acceptor& a)
      : mode(m), limits(l), offer(std::move(o)), ui(&u), acceptor(&a) {}

  const Mode mode;
  const ConnectionLimits limits;
  const std::shared_ptr<HostSecret> offer;
  // Used only while the listening goes on: both go with it.
  UI* ui;
  tcp::acceptor* acceptor;
  std::list<Guest> guests;  // oldest first; a guest leaves when its handshake ends
  std::optional<Accepted> peer;
  bool over = false;

  [[nodiscard]] std::size_t open() const {
    std::size_t n = 0;
    for (const Guest& g : guests)
      n += g.dropped ? 0 : 1;
    return n;
  }

  // Ends the listening: every handshake still under way fails at once and goes quietly.
  void close() {
    over = true;
    for (Guest& g : guests) {
      if (!g.dropped) {
        g.dropped = true;
        drop(g.connection);
      }
    }
  }
};

asio::awaitable<void> greet(std::shared_ptr<Lobby> lobby, std::list<Lobby::Guest>::iterator guest) {
  Result<Agreement> agreed;
  if (auto tuned = wire::tune_connection(guest->connection, lobby->limits); !tuned)
    agreed = tl::unexpected(tuned.error());
  try {
    if (agreed) {
      agreed = co_await confirm_within(lobby->mode, guest->connection, lobby->limits.handshake,
                                       lobby->offer);
    }
  } catch (const std::exception& e) {
    agreed = fail(e.what(), ErrorKind::Internal);
  }
  if (!lobby->over && !guest->dropped) {
    if (agreed) {
      // The first to agree is the peer; the listener wakes to take it.
      lobby->peer.emplace(Accepted{std::move(guest->connection), std::move(*agreed)});
      lobby->over = true;
      std::error_code ignored;
      lobby->acceptor->cancel(ignored);
    } else {
      drop(guest->connection);
      lobby->ui->output("Connection from " + guest->from +
                        " turned away: " + agreed.error().message);
      guest->dropped = true;
      if (lobby->open() == 0) {
        lobby->ui->output(waiting);
        lobby->ui->stage(Stage::Waiting);
      }
    }
  }
  lobby->guests.erase(guest);
}

}  // namespace

asio::awaitable<Result<Accepted>> accept_peer(const Mode& mode, UI& ui, const AcceptRules& rules) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
  const tcp::endpoint any(asio::ip::address_v4::any(), rules.port);
  std::error_code ec;
  if (acceptor.open(any.protocol(), ec); ec)
    co_return fail(ec);
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec)
    co_return fail(ec);
  if (acceptor.bind(any, ec); ec) {
    if (ec == asio::error::address_in_use) {
      co_return fail("port " + std::to_string(rules.port) +
                         " is already in use by another program (" + ec.message() + ")",
                     ErrorKind::Io, wire::system_code(ec));
    }
    co_return fail(ec);
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
    co_return fail(ec);
  ui.output(waiting);
  ui.stage(Stage::Waiting);

  const auto lobby = std::make_shared<Lobby>(mode, rules.limits, rules.stream_offer, ui, acceptor);
  // However the listening ends (the peer found, an error, the task aborted), the handshakes
  // still under way end with it.
  struct Closer {
    Lobby& lobby;
    ~Closer() { lobby.close(); }
  } const closer{*lobby};

  const auto take_peer = [&] {
    acceptor.close(ec);
    ui.output("Connection accepted");
    ui.stage(Stage::Connected);
    return std::move(*lobby->peer);
  };
  for (;;) {
    // A handshake may end before the listener waits again: co_spawn starts it at once, and it
    // runs to its end when the peer's bytes are all there already.
    if (lobby->peer)
      co_return take_peer();
    auto accepted = co_await wire::accept(acceptor);
    if (lobby->peer)
      co_return take_peer();
    SKYLOOM_CO_RETURN_IF_ERROR(accepted);
    wire::Connection connection = std::move(*accepted);
    std::error_code gone;
    const tcp::endpoint remote = connection.remote_endpoint(gone);
    if (gone)
      continue;  // reset before it was looked at: nothing is left to drop
    std::string from = remote.address().to_string();

    if (rules.hotspot_interface &&
        network::membership(*rules.hotspot_interface, remote.address().to_v4()) ==
            network::Membership::Outside) {
      drop(connection);
      ui.output("Connection from " + from + " ignored: it is not on the hotspot's network");
      continue;
    }

    // Oldest first: a peer that connects after a crowd of idle connections is among the newest.
    const std::size_t cap = std::max<std::size_t>(rules.limits.handshakes_at_once, 1);
    for (auto it = lobby->guests.begin(); lobby->open() >= cap; ++it) {
      if (it->dropped)
        continue;
      it->dropped = true;
      drop(it->connection);
      ui.output("Connection from " + it->from + " turned away: " + std::to_string(cap) +
                " later connections were confirming version and direction");
    }
    lobby->guests.push_back({std::move(connection), std::move(from)});
    asio::co_spawn(executor, greet(lobby, std::prev(lobby->guests.end())), asio::detached);
  }
}

}  // namespace skyloom
