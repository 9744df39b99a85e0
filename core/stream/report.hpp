#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// How both ends of the file stream report progress, time and speed.
namespace skyloom::stream_report {

using Clock = std::chrono::steady_clock;

// (file size - remaining) / file size * 100, the fraction dropped, clamped to 0..255 (an
// infinite quotient gives 255). `remaining` wraps like the counter it comes from.
[[nodiscard]] std::uint8_t percent(std::uint64_t file_size, std::uint64_t remaining);

[[nodiscard]] double seconds_since(Clock::time_point start);

// "Speed: 40.00mbps" for 10,000,000 bytes in 2 seconds (decimal megabits per second).
[[nodiscard]] std::string speed_line(std::uint64_t file_size, double seconds);

}  // namespace skyloom::stream_report
