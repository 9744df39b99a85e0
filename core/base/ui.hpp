#pragma once

#include <cstdint>
#include <string_view>

namespace skyloom {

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
};

}  // namespace skyloom
