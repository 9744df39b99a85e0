#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skyloom::cli {

// Where the current file stands, as far as the engine's messages and percentages tell: the
// engine reports a file's size only as a readable text ("3.50MB") and its progress as a whole
// percentage, so the byte figures are estimates good to about half a percent.
struct ProgressFigures {
  std::uint64_t file = 0;   // counted from 1; 0 before the first file
  std::uint64_t files = 0;  // 0 before the count is known
  std::string name;         // as the engine gave it (not escaped)
  unsigned percent = 0;
  std::optional<std::uint64_t> size;  // bytes, when the size line has come
  std::optional<std::uint64_t> done;  // bytes, when the size is known
  std::optional<double> bytes_per_second;
  std::optional<double> seconds_left;
};

// Follows one transfer's messages and progress calls and works out the figures above.
class ProgressTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // Picks the file counter, name and size out of the engine's lines.
  void read(std::string_view message);
  // A file's contents start to move.
  void start(Clock::time_point now);
  // Returns true when the percentage changed.
  bool update(unsigned percent, Clock::time_point now);
  [[nodiscard]] ProgressFigures figures() const;

 private:
  ProgressFigures figures_;
  Clock::time_point started_{};
  bool drawn_ = false;
};

// "3.50MB" and the other texts of the engine's readable sizes, back in bytes.
[[nodiscard]] std::optional<std::uint64_t> parse_readable_size(std::string_view text);

// "0:07", "12:30", "1:02:03".
[[nodiscard]] std::string clock_time(double seconds);

// The progress bar's line, without the carriage return and erase sequence, in at most
// `columns` characters (the name is cut to fit, and left out when nothing of it fits):
// "[####------------]  25% 875.00KB/3.50MB 1.20MB/s 0:02 left 2/3 name".
[[nodiscard]] std::string bar_line(const ProgressFigures& figures, std::string_view shown_name,
                                   std::size_t columns);

}  // namespace skyloom::cli
