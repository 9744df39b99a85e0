#include "runtime/deadline.hpp"

#include <asio/steady_timer.hpp>

namespace skyloom {

struct Deadline::State {
  State(asio::ip::tcp::socket& s, std::chrono::steady_clock::duration limit)
      : socket(&s), timer(s.get_executor(), limit) {}
  asio::ip::tcp::socket* socket;
  asio::steady_timer timer;
  // Cleared when the Deadline goes: a timer that fired just before its cancel still runs its
  // handler, which must then leave the socket alone.
  bool armed = true;
  bool expired = false;
};

Deadline::Deadline(asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit)
    : state_(std::make_shared<State>(socket, limit)) {
  state_->timer.async_wait([state = state_](const std::error_code& ec) {
    if (ec || !state->armed)
      return;
    state->expired = true;
    // Cancelling ends the operation in progress; shutting down also fails any the task starts
    // before it sees the cancellation.
    std::error_code ignored;
    state->socket->cancel(ignored);
    state->socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  });
}

Deadline::~Deadline() {
  state_->armed = false;
  state_->timer.cancel();
}

bool Deadline::expired() const {
  return state_->expired;
}

}  // namespace skyloom
