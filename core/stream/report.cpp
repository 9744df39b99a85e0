/*
 * Fills in one file's tally, reporting its start and progress to the UI, and turns byte counts and
 * times into a clamped percent, elapsed seconds and a speed line.
 */
#include "stream/report.hpp"

#include <cmath>

#include "utils/readable.hpp"

namespace skyloom::stream_report {

// Resets the crossed count to zero for each new file, while `resumed` records what was already in
// place.
void FileTally::start(UI& ui, std::string file_name, std::string on_disk, std::uint64_t file_size,
                      std::uint64_t resumed) {
  started = true;
  name = std::move(file_name);
  disk_name = std::move(on_disk);
  size = file_size;
  bytes = 0;
  resumed_from = resumed;
  ui.file_started(FileStarted{index, count, name, size, resumed_from});
}

void FileTally::advance(UI& ui, std::uint64_t crossed) {
  bytes += crossed;
  // Progress counts from what was already in place, so a resumed file's bar starts where it stood.
  ui.file_progress(FileProgress{index, resumed_from + bytes, size});
}

std::uint8_t percent(std::uint64_t file_size, std::uint64_t remaining) {
  const double done = static_cast<double>(file_size - remaining);
  const double p = done / static_cast<double>(file_size) * 100.0;
  // An empty file gives 0/0, which is NaN and reports 0.
  if (std::isnan(p) || p < 0)
    return 0;
  if (p > 255)
    return 255;
  return static_cast<std::uint8_t>(p);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string speed_line(std::uint64_t file_size, double seconds) {
  const double speed = static_cast<double>(file_size) / 1'000'000.0 * 8.0 / seconds;
  return "Speed: " + utils::two_decimals(speed) + "mbps";
}

}  // namespace skyloom::stream_report
