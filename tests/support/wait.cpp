/*
 * Polls a predicate every millisecond on the calling thread until it holds or a steady-clock
 * deadline passes.
 */
#include "support/wait.hpp"

#include <thread>

namespace skyloom::testing {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace skyloom::testing
