#include "progress.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "skyloom/engine.hpp"

namespace skyloom::cli {
namespace {

constexpr std::string_view sending_prefix = "Sending file ";
constexpr std::string_view receiving_prefix = "Receiving file ";
constexpr std::string_view name_marker = "Filename: ";
constexpr std::string_view size_prefix = "File size: ";
constexpr std::size_t bar_cells = 16;
// Below this, a file's speed says more about start-up than about the link.
constexpr double shortest_measure_seconds = 0.25;

// Reads a decimal number at the start of `text` and moves past it.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data())
    return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool take(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word))
    return false;
  text.remove_prefix(word.size());
  return true;
}

// "{prefix}{i} of {n}" and what follows it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> take_counter(std::string_view& text,
                                                                    std::string_view prefix) {
  if (!take(text, prefix))
    return std::nullopt;
  const auto i = take_number(text);
  if (!i || !take(text, " of "))
    return std::nullopt;
  const auto n = take_number(text);
  if (!n)
    return std::nullopt;
  return std::pair{*i, *n};
}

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

std::optional<std::uint64_t> parse_readable_size(std::string_view text) {
  std::string_view rest = text;
  const auto whole = take_number(rest);
  if (!whole)
    return std::nullopt;
  if (rest == " bytes")
    return whole;
  std::uint64_t hundredths = 0;
  if (!take(rest, ".") || rest.size() < 4 || !std::isdigit(static_cast<unsigned char>(rest[0])) ||
      !std::isdigit(static_cast<unsigned char>(rest[1])))
    return std::nullopt;
  hundredths = static_cast<std::uint64_t>((rest[0] - '0') * 10 + (rest[1] - '0'));
  rest.remove_prefix(2);
  std::uint64_t unit = 0;
  if (rest == "KB")
    unit = 1'000;
  else if (rest == "MB")
    unit = 1'000'000;
  else if (rest == "GB")
    unit = 1'000'000'000;
  else
    return std::nullopt;
  if (*whole > (std::numeric_limits<std::uint64_t>::max() - unit) / unit)
    return std::nullopt;
  return *whole * unit + hundredths * unit / 100;
}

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

void ProgressTracker::read(std::string_view message) {
  std::string_view rest = message;
  if (const auto counter = take_counter(rest, sending_prefix)) {
    figures_ = {};
    figures_.file = counter->first;
    figures_.files = counter->second;
    if (take(rest, ". ") && take(rest, name_marker))
      figures_.name = std::string(rest);
    return;
  }
  rest = message;
  if (const auto counter = take_counter(rest, receiving_prefix)) {
    figures_ = {};
    figures_.file = counter->first;
    figures_.files = counter->second;
    return;
  }
  rest = message;
  if (take(rest, name_marker)) {
    figures_.name = std::string(rest);
    return;
  }
  rest = message;
  if (take(rest, size_prefix))
    figures_.size = parse_readable_size(rest);
}

void ProgressTracker::start(Clock::time_point now) {
  figures_.percent = 0;
  figures_.done = figures_.size ? std::optional<std::uint64_t>(0) : std::nullopt;
  figures_.bytes_per_second.reset();
  figures_.seconds_left.reset();
  started_ = now;
  drawn_ = true;
}

bool ProgressTracker::update(unsigned percent, Clock::time_point now) {
  percent = std::min(percent, 100u);
  const bool changed = !drawn_ || percent != figures_.percent;
  drawn_ = true;
  figures_.percent = percent;
  if (!figures_.size)
    return changed;
  const std::uint64_t size = *figures_.size;
  const std::uint64_t done =
      percent >= 100 ? size : size / 100 * percent + size % 100 * percent / 100;
  figures_.done = done;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  if (seconds >= shortest_measure_seconds && done > 0) {
    const double speed = static_cast<double>(done) / seconds;
    figures_.bytes_per_second = speed;
    figures_.seconds_left = static_cast<double>(size - done) / speed;
  }
  return changed;
}

ProgressFigures ProgressTracker::figures() const {
  return figures_;
}

std::string bar_line(const ProgressFigures& figures, std::string_view shown_name,
                     std::size_t columns) {
  const std::size_t filled = figures.percent * bar_cells / 100;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3u%%", figures.percent);
  std::string line = "[";
  line.append(filled, '#');
  line.append(bar_cells - filled, '-');
  line += "] ";
  line += percent;

  // One column stays free so the cursor never wraps onto a new line; what does not fit is left
  // out, the least needed first.
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  auto add = [&](const std::string& part) {
    if (count_columns(line) + 1 + part.size() <= room)
      line += ' ' + part;
  };
  if (figures.size && figures.done) {
    add(readable_size(*figures.done) + "/" + readable_size(*figures.size));
  }
  if (figures.bytes_per_second) {
    add(readable_size(static_cast<std::uint64_t>(*figures.bytes_per_second)) + "/s");
  }
  if (figures.seconds_left)
    add(clock_time(*figures.seconds_left) + " left");
  if (figures.files > 0)
    add(std::to_string(figures.file) + "/" + std::to_string(figures.files));
  const std::size_t used = count_columns(line);
  if (!shown_name.empty() && room > used + 1) {
    line += ' ';
    line += fit_columns(shown_name, room - used - 1);
  }
  return line;
}

}  // namespace skyloom::cli
