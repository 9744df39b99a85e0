#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace skyloom {

// How a transfer ended. The message is the line the transfer showed for it: "Transfer complete",
// "Transfer incomplete: …", the error line that stopped it, or the cancel's reply.
struct Outcome {
  enum class Kind { Completed, Incomplete, Failed, Cancelled };
  Kind kind = Kind::Failed;
  std::string message;

  [[nodiscard]] static Outcome failed(std::string line) { return {Kind::Failed, std::move(line)}; }
  [[nodiscard]] bool completed() const { return kind == Kind::Completed; }
};

// How the engine reports to whatever front end runs it. Implementations are called from the
// transfer task's thread, sometimes while the engine holds the Transfer's locks: they must be
// callable from any thread, must not take those locks, and must not wait for the command thread.
class UI {
 public:
  virtual ~UI() = default;
  virtual void output(std::string_view message) = 0;
  virtual void show_progress_bar() = 0;
  virtual void update_progress_bar(std::uint8_t percent) = 0;
  virtual void enable_ui() = 0;
  // Once per transfer that was not cancelled, after its last line about the files and before
  // its clean-up and enable_ui. A front end that reads only the lines may ignore it.
  virtual void transfer_ended(const Outcome& /*outcome*/) {}
};

}  // namespace skyloom
