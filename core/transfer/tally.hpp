#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/ui.hpp"
#include "stream/report.hpp"

// What both protocols report about a transfer as a whole: its start, each file's end, the
// totals, and the last line.
namespace skyloom {

inline constexpr std::string_view separator = "=========================";

// How far the transfer got: reports its start and each file's end, and keeps the totals.
class Tally {
 public:
  Tally(UI& ui, Role role, std::uint64_t files, std::optional<std::uint64_t> total_bytes);

  [[nodiscard]] stream_report::FileTally file(std::uint64_t k) const;

  void ended(const stream_report::FileTally& file, FileResult result);

  [[nodiscard]] Totals totals() const;
  // " after 1 of 3 files": how far the transfer got, as a stop is named.
  [[nodiscard]] std::string how_far() const;

  // Shows the line that stopped the transfer in the middle of its files. Unless told otherwise,
  // an end by the other device is explained (see explain_stop).
  Outcome failure(const std::string& context, const Error& error, bool explain = true) const;

  // The last line of a transfer whose exchange ran to its end: any file that did not cross whole
  // keeps it from being "Transfer complete".
  Outcome final_line(std::string_view what) const;

 private:
  UI& ui_;
  Role role_;
  stream_report::Clock::time_point start_;
  Totals totals_;
  std::uint64_t confirmed_ = 0;  // files whose contents the receiver confirmed
};

// Shows the line that stopped the transfer before any file moved, which is also how it ended.
Outcome failure(UI& ui, const std::string& context, const Error& error);

}  // namespace skyloom
