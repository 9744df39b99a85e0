#pragma once

#include <cstdint>
#include <string>

namespace skyloom::utils {

// Byte counts in decimal units: "999 bytes", "1.12KB", "1000.00KB", "1.00MB", "2.50GB". The unit
// is chosen from the count before rounding; two decimals, ties to even from the exact value.
[[nodiscard]] std::string make_size_readable(std::uint64_t bytes);

// Durations: "0.25 seconds", "60.00 seconds", "2 minutes 5.50 seconds" (above 60 s only).
[[nodiscard]] std::string format_time(double seconds);

// A number with exactly two decimals, rounded from the double's exact value, ties to even.
[[nodiscard]] std::string two_decimals(double value);

}  // namespace skyloom::utils
