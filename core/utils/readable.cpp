/*
 * Formats byte counts and durations for display, both through two_decimals.
 */
#include "utils/readable.hpp"

#include <cmath>
#include <cstdio>

namespace skyloom::utils {

std::string two_decimals(double value) {
  // glibc's printf converts the exact binary value and breaks exact ties to even.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string make_size_readable(std::uint64_t bytes) {
  const double n = static_cast<double>(bytes);
  // Units are chosen on the unrounded count: 999,999 bytes gives "1000.00KB".
  if (bytes < 1'000)
    return std::to_string(bytes) + " bytes";
  if (bytes < 1'000'000)
    return two_decimals(n / 1e3) + "KB";
  if (bytes < 1'000'000'000)
    return two_decimals(n / 1e6) + "MB";
  return two_decimals(n / 1e9) + "GB";
}

std::string format_time(double seconds) {
  // Exactly 60 s stays in seconds; 125.5 gives "2 minutes 5.50 seconds".
  if (seconds > 60) {
    // Whole minutes come from truncating the seconds; fmod keeps the fraction in the rest.
    const std::uint64_t minutes = static_cast<std::uint64_t>(seconds) / 60;
    const double rest = std::fmod(seconds, 60.0);
    return std::to_string(minutes) + " minutes " + two_decimals(rest) + " seconds";
  }
  return two_decimals(seconds) + " seconds";
}

}  // namespace skyloom::utils
