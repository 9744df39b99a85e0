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

  [[nodiscard]] bool expired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace skyloom
