#include "runtime/deadline.hpp"

#include <asio/steady_timer.hpp>

namespace skyloom {

struct Deadline::State {
  State(asio::ip::tcp::socket& s, std::chrono::steady_clock::duration l)
      : socket(&s), limit(l), timer(s.get_executor(), l) {}
  asio::ip::tcp::socket* socket;
  std::chrono::steady_clock::duration limit;
  // When the limit passes; heard() moves it without touching the timer, which looks again when
  // it fires: one clock reading per sign of life rather than a timer operation.
  std::chrono::steady_clock::time_point due = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer;
  // Cleared when the Deadline goes: a timer that fired just before its cancel still runs its
  // handler, which must then leave the socket alone.
  bool armed = true;
  bool expired = false;
};

Deadline::Deadline(asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit)
    : state_(std::make_shared<State>(socket, limit)) {
  watch(state_);
}

void Deadline::watch(const std::shared_ptr<State>& state) {
  state->timer.async_wait([state](const std::error_code& ec) {
    if (ec || !state->armed)
      return;
    if (std::chrono::steady_clock::now() < state->due) {
      state->timer.expires_at(state->due);
      watch(state);
      return;
    }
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

void Deadline::heard() {
  state_->due = std::chrono::steady_clock::now() + state_->limit;
}

void Deadline::heard(std::chrono::steady_clock::duration allowance) {
  state_->due = std::chrono::steady_clock::now() + allowance;
}

bool Deadline::expired() const {
  return state_->expired;
}

}  // namespace skyloom
