#include "progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "skyloom/engine.hpp"

namespace skyloom::cli {
namespace {

constexpr std::size_t bar_cells = 16;
// Below this, a transfer's speed says more about start-up than about the link.
constexpr double shortest_measure_seconds = 0.25;

// The first characters of a UTF-8 text that fit in a number of columns, counting one column
// per character.
std::string_view fit_columns(std::string_view text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      continue;
    if (characters++ == columns)
      return text.substr(0, i);
  }
  return text;
}

std::size_t count_columns(std::string_view text) {
  std::size_t characters = 0;
  for (const char c : text)
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters;
}

}  // namespace

std::string clock_time(double seconds) {
  const auto total = static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned long long>(total / 60 % 60),
                  static_cast<unsigned long long>(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(total / 60),
                  static_cast<unsigned long long>(total % 60));
  }
  return text;
}

void ProgressTracker::started(const TransferStarted& started, Clock::time_point now) {
  figures_ = {};
  figures_.files = started.files;
  figures_.total = started.total_bytes;
  if (figures_.total)
    figures_.percent = *figures_.total == 0 ? 100 : 0;
  ended_bytes_ = 0;
  moved_ = 0;
  started_ = now;
}

void ProgressTracker::file_started(const FileStarted& file) {
  figures_.file = file.index;
  figures_.files = file.count;
  figures_.name = file.name;
  // A resumed file starts where the earlier transfer left it; only what crosses now is speed.
  figures_.file_bytes = file.resumed_from;
  figures_.file_size = file.size;
  figures_.bytes = ended_bytes_ + std::min(file.resumed_from, file.size);
  share();
}

void ProgressTracker::progress(const FileProgress& progress, Clock::time_point now) {
  moved_ += progress.bytes - std::min(progress.bytes, figures_.file_bytes);
  figures_.file_bytes = progress.bytes;
  figures_.bytes = ended_bytes_ + std::min(progress.bytes, progress.size);
  measure(now);
}

void ProgressTracker::file_ended(const FileEnded& file, Clock::time_point now) {
  // A file that ended counts whole toward the share, skipped or short as it may be; the speed
  // counts only what crossed.
  if (file.result != FileResult::Failed)
    ended_bytes_ += file.size;
  else
    ended_bytes_ += std::min(file.bytes, file.size);
  figures_.file_bytes = file.bytes;
  figures_.bytes = ended_bytes_;
  measure(now);
}

void ProgressTracker::share() {
  if (figures_.total && *figures_.total > 0) {
    const std::uint64_t total = *figures_.total;
    const std::uint64_t done = std::min(figures_.bytes, total);
    figures_.percent =
        static_cast<unsigned>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  }
}

void ProgressTracker::measure(Clock::time_point now) {
  share();
  const double seconds = std::chrono::duration<double>(now - started_).count();
  if (seconds < shortest_measure_seconds || moved_ == 0)
    return;
  const double speed = static_cast<double>(moved_) / seconds;
  figures_.bytes_per_second = speed;
  if (figures_.total)
    figures_.seconds_left =
        static_cast<double>(*figures_.total - std::min(figures_.bytes, *figures_.total)) / speed;
}

std::string bar_line(const ProgressFigures& figures, std::string_view shown_name,
                     std::size_t columns) {
  std::string line;
  if (figures.percent) {
    const unsigned percent = std::min(*figures.percent, 100u);
    const std::size_t filled = percent * bar_cells / 100;
    char text[8];
    std::snprintf(text, sizeof text, "%3u%%", percent);
    line.push_back('[');
    line.append(filled, '#');
    line.append(bar_cells - filled, '-');
    line += "] ";
    line += text;
  }

  // One column stays free so the cursor never wraps onto a new line; what does not fit is left
  // out, the least needed first.
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  auto add = [&](const std::string& part) {
    const std::size_t gap = line.empty() ? 0 : 1;
    if (count_columns(line) + gap + part.size() <= room)
      line += (gap ? " " : "") + part;
  };
  if (figures.total)
    add(readable_size(figures.bytes) + "/" + readable_size(*figures.total));
  else
    add(readable_size(figures.bytes));
  if (figures.bytes_per_second)
    add(readable_size(static_cast<std::uint64_t>(*figures.bytes_per_second)) + "/s");
  if (figures.seconds_left)
    add(clock_time(*figures.seconds_left) + " left");
  if (figures.file > 0)
    add(std::to_string(figures.file) + "/" + std::to_string(figures.files));
  const std::size_t used = count_columns(line);
  if (!shown_name.empty() && room > used + 1) {
    line += ' ';
    line += fit_columns(shown_name, room - used - 1);
  }
  return line;
}

}  // namespace skyloom::cli
