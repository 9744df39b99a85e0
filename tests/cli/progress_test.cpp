#include <gtest/gtest.h>

#include "progress.hpp"

namespace skyloom::cli {
namespace {

using namespace std::chrono_literals;

TEST(Progress, ClockTimes) {
  const std::pair<double, std::string> cases[] = {
      {0, "0:00"},    {0.4, "0:00"},     {7.6, "0:08"},         {59.4, "0:59"},
      {750, "12:30"}, {3723, "1:02:03"}, {360000, "100:00:00"}, {-3, "0:00"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(clock_time(seconds), text) << seconds;
}

// The whole transfer's share counts a skipped or short file whole once it ended, so the bar
// reaches its end; the speed counts only what crossed.
TEST(Progress, FollowsTheWholeTransfer) {
  ProgressTracker tracker;
  const ProgressTracker::Clock::time_point start{};
  tracker.started({Role::Send, 3, 4'000'000}, start);
  EXPECT_EQ(tracker.figures().percent, 0u);
  tracker.file_started({1, 3, "photos/a b.jpg", 2'000'000});
  tracker.progress({1, 500'000, 2'000'000}, start + std::chrono::milliseconds(100));
  ProgressFigures figures = tracker.figures();
  EXPECT_EQ(figures.file, 1u);
  EXPECT_EQ(figures.files, 3u);
  EXPECT_EQ(figures.name, "photos/a b.jpg");
  EXPECT_EQ(figures.bytes, 500'000u);
  EXPECT_EQ(figures.percent, 12u);
  // Too soon after the start for a speed that means anything.
  EXPECT_FALSE(figures.bytes_per_second);
  tracker.progress({1, 2'000'000, 2'000'000}, start + 1s);
  tracker.file_ended({1, FileResult::Sent, "photos/a b.jpg", "/p/a b.jpg", 2'000'000, 2'000'000},
                     start + 1s);
  tracker.file_started({2, 3, "skip.me", 1'000'000});
  tracker.file_ended({2, FileResult::Skipped, "skip.me", "/p/skip.me", 0, 1'000'000}, start + 2s);
  figures = tracker.figures();
  EXPECT_EQ(figures.bytes, 3'000'000u);
  EXPECT_EQ(figures.percent, 75u);
  EXPECT_DOUBLE_EQ(*figures.bytes_per_second, 1'000'000);
  EXPECT_DOUBLE_EQ(*figures.seconds_left, 1);
  tracker.file_started({3, 3, "short", 1'000'000});
  tracker.file_ended({3, FileResult::Incomplete, "short", "/p/short", 10, 1'000'000}, start + 2s);
  EXPECT_EQ(tracker.figures().percent, 100u);

  // A receiver learns no total: no share, no time left.
  tracker.started({Role::Receive, 2, std::nullopt}, start);
  tracker.file_started({1, 2, "x", 10});
  tracker.progress({1, 5, 10}, start + 1s);
  figures = tracker.figures();
  EXPECT_FALSE(figures.percent);
  EXPECT_FALSE(figures.seconds_left);
  EXPECT_EQ(figures.bytes, 5u);
}

// A resumed file starts where the earlier transfer left it: the share starts there, and the
// speed and time left count only the bytes that cross now.
TEST(Progress, ResumedFileStartsWhereItWasLeft) {
  ProgressTracker tracker;
  const ProgressTracker::Clock::time_point start{};
  tracker.started({Role::Receive, 1, 10'000'000}, start);
  tracker.file_started({1, 1, "big.bin", 10'000'000, 6'300'000});
  EXPECT_EQ(tracker.figures().percent, 63u);
  EXPECT_EQ(tracker.figures().file_bytes, 6'300'000u);
  tracker.progress({1, 7'300'000, 10'000'000}, start + 1s);
  const ProgressFigures figures = tracker.figures();
  EXPECT_EQ(figures.bytes, 7'300'000u);
  EXPECT_EQ(figures.percent, 73u);
  EXPECT_DOUBLE_EQ(*figures.bytes_per_second, 1'000'000);
  EXPECT_DOUBLE_EQ(*figures.seconds_left, 2.7);
}

TEST(Progress, BarFitsTheTerminal) {
  ProgressFigures figures;
  figures.file = 12;
  figures.files = 250;
  figures.name = "a rather long folder name/and a long file name.tar.gz";
  figures.percent = 42;
  figures.total = 3'210'000'000;
  figures.bytes = 1'348'200'000;
  figures.bytes_per_second = 11'500'000;
  figures.seconds_left = 162;
  const std::string full =
      "[######----------]  42% 1.35GB/3.21GB 11.50MB/s 2:42 left 12/250 a rather long folder "
      "name/and a long file name.tar.gz";
  EXPECT_EQ(bar_line(figures, figures.name, 200), full);
  // One column always stays free; the name is cut first, then whatever else does not fit.
  EXPECT_EQ(bar_line(figures, figures.name, 80),
            "[######----------]  42% 1.35GB/3.21GB 11.50MB/s 2:42 left 12/250 a rather long ");
  EXPECT_EQ(bar_line(figures, figures.name, 39), "[######----------]  42% 1.35GB/3.21GB");
  EXPECT_EQ(bar_line(figures, figures.name, 10), "[######----------]  42%");
  // Names are cut by characters, never inside one.
  figures.name = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  EXPECT_EQ(bar_line(figures, figures.name, 68),
            "[######----------]  42% 1.35GB/3.21GB 11.50MB/s 2:42 left 12/250 \xC3\xA9\xC3\xA9");
  // Without a total, the bar says what it knows.
  EXPECT_EQ(bar_line(ProgressFigures{}, "", 80), "0 bytes");
}

}  // namespace
}  // namespace skyloom::cli
