#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/ui.hpp"

// How both ends of the file stream report progress, time and speed.
namespace skyloom::stream_report {

using Clock = std::chrono::steady_clock;

// (file size - remaining) / file size * 100, the fraction dropped, clamped to 0..255 (an
// infinite quotient gives 255). `remaining` wraps like the counter it comes from.
// Where a file stands in its transfer and what its exchange came to. The transfer gives the
// place; the exchange fills in the rest as it learns it, and reports file_started and
// file_progress from it. The transfer reports the file's end.
struct FileTally {
  std::uint64_t index = 1;
  std::uint64_t count = 1;
  bool started = false;
  std::string name;
  std::string disk_name;
  std::uint64_t size = 0;
  std::uint64_t bytes = 0;         // that crossed
  std::uint64_t resumed_from = 0;  // in place before any crossed

  void start(UI& ui, std::string file_name, std::string on_disk, std::uint64_t file_size,
             std::uint64_t resumed = 0);
  void advance(UI& ui, std::uint64_t crossed);
};

[[nodiscard]] std::uint8_t percent(std::uint64_t file_size, std::uint64_t remaining);

[[nodiscard]] double seconds_since(Clock::time_point start);

// "Speed: 40.00mbps" for 10,000,000 bytes in 2 seconds (decimal megabits per second).
[[nodiscard]] std::string speed_line(std::uint64_t file_size, double seconds);

}  // namespace skyloom::stream_report
