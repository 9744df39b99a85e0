#pragma once

#include <chrono>
#include <memory>

#include <asio/ip/tcp.hpp>

namespace skyloom {

// A time limit on whatever a task does with one socket. When it passes before the Deadline is
// destroyed, the socket's pending and later operations fail at once (the socket is cancelled and
// shut down), and expired() tells the task why. The socket must outlive the Deadline, and both
// must belong to the task's executor (its strand), so the limit never races with the task.
class Deadline {
 public:
  Deadline(asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // The peer was just heard from: the limit starts over from now. A limit on silence rather
  // than on the whole wait, so a long read on a slow but live link is never cut.
  void heard();
  // The same, with this much silence allowed from now instead of the limit (once).
  void heard(std::chrono::steady_clock::duration allowance);

  [[nodiscard]] bool expired() const;

 private:
  struct State;
  static void watch(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace skyloom
