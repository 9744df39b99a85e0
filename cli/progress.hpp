#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ui.hpp"

namespace skyloom::cli {

// Where the whole transfer stands, from the engine's facts alone: the current file's place,
// name and exact bytes, and the bytes of the whole transfer. The share of the whole is known
// only where the total is (a sender knows it, a receiver does not).
struct ProgressFigures {
  std::uint64_t file = 0;   // counted from 1; 0 before the first file
  std::uint64_t files = 0;  // 0 before the count is known
  std::string name;         // as the engine gave it (not escaped)
  std::uint64_t file_bytes = 0;
  std::uint64_t file_size = 0;
  std::uint64_t bytes = 0;             // of the whole transfer, done files counted whole
  std::optional<std::uint64_t> total;  // of the whole transfer
  std::optional<unsigned> percent;     // of the whole transfer, when the total is known
  std::optional<double> bytes_per_second;
  std::optional<double> seconds_left;
};

// Follows one transfer's facts and works out the figures above.
class ProgressTracker {
 public:
  using Clock = std::chrono::steady_clock;

  void started(const TransferStarted& started, Clock::time_point now);
  void file_started(const FileStarted& file);
  void progress(const FileProgress& progress, Clock::time_point now);
  void file_ended(const FileEnded& file, Clock::time_point now);
  [[nodiscard]] ProgressFigures figures() const { return figures_; }

 private:
  // The whole transfer's share, from the bytes in place so far.
  void share();
  void measure(Clock::time_point now);

  ProgressFigures figures_;
  std::uint64_t ended_bytes_ = 0;  // of the files that ended, each counted at its size
  std::uint64_t moved_ = 0;        // bytes that crossed, for the speed
  Clock::time_point started_{};
};

// "0:07", "12:30", "1:02:03".
[[nodiscard]] std::string clock_time(double seconds);

// The progress bar's line, without the carriage return and erase sequence, in at most
// `columns` characters (the name is cut to fit, and left out when nothing of it fits):
// "[####------------]  25% 875.00KB/3.50MB 1.20MB/s 0:02 left 2/3 name", and without a
// known total "12.40MB 1.20MB/s 2/3 name".
[[nodiscard]] std::string bar_line(const ProgressFigures& figures, std::string_view shown_name,
                                   std::size_t columns);

}  // namespace skyloom::cli
