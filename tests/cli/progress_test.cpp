#include <gtest/gtest.h>

#include "progress.hpp"

namespace skyloom::cli {
namespace {

using namespace std::chrono_literals;

TEST(Progress, ReadableSizesBackInBytes) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0 bytes", 0},
      {"999 bytes", 999},
      {"1.00KB", 1'000},
      {"3.50MB", 3'500'000},
      {"999.99MB", 999'990'000},
      {"1.61GB", 1'610'000'000},
      {"18446744.07GB", 18'446'744'070'000'000},
      // Past what 64 bits hold: no figure rather than a wrapped one.
      {"18446744073.71GB", std::nullopt},
      {"", std::nullopt},
      {"3.5MB", std::nullopt},
      {"3.50TB", std::nullopt},
      {"MB", std::nullopt},
      {"12 bytes extra", std::nullopt},
  };
  for (const auto& [text, bytes] : cases)
    EXPECT_EQ(parse_readable_size(text), bytes) << text;
}

TEST(Progress, ClockTimes) {
  const std::pair<double, std::string> cases[] = {
      {0, "0:00"},    {0.4, "0:00"},     {7.6, "0:08"},         {59.4, "0:59"},
      {750, "12:30"}, {3723, "1:02:03"}, {360000, "100:00:00"}, {-3, "0:00"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(clock_time(seconds), text) << seconds;
}

TEST(Progress, FollowsBothSidesMessages) {
  ProgressTracker tracker;
  const ProgressTracker::Clock::time_point start{};
  tracker.read("Sending file 3 of 10. Filename: photos/a b.jpg");
  tracker.read("File size: 2.00MB");
  tracker.start(start);
  EXPECT_FALSE(tracker.update(0, start));
  // Too soon after the start for a speed that means anything.
  EXPECT_TRUE(tracker.update(1, start + 100ms));
  EXPECT_FALSE(tracker.figures().bytes_per_second);
  EXPECT_TRUE(tracker.update(25, start + 2s));
  ProgressFigures figures = tracker.figures();
  EXPECT_EQ(figures.file, 3u);
  EXPECT_EQ(figures.files, 10u);
  EXPECT_EQ(figures.name, "photos/a b.jpg");
  EXPECT_EQ(figures.size, 2'000'000u);
  EXPECT_EQ(figures.done, 500'000u);
  EXPECT_DOUBLE_EQ(*figures.bytes_per_second, 250'000);
  EXPECT_DOUBLE_EQ(*figures.seconds_left, 6);

  // The receiving side names the file on a line of its own; a new file starts afresh.
  tracker.read("Receiving file 4 of 10.");
  figures = tracker.figures();
  EXPECT_EQ(figures.file, 4u);
  EXPECT_EQ(figures.name, "");
  EXPECT_FALSE(figures.size);
  tracker.read("Filename: Filename: x");
  tracker.read("File size: 17 bytes");
  tracker.start(start + 3s);
  EXPECT_TRUE(tracker.update(100, start + 4s));
  figures = tracker.figures();
  EXPECT_EQ(figures.name, "Filename: x");
  EXPECT_EQ(figures.done, 17u);
  EXPECT_DOUBLE_EQ(*figures.seconds_left, 0);

  // Lines that only look like the counter change nothing.
  tracker.read("Sending file x of 2. Filename: y");
  tracker.read("Receiving file 5 of");
  EXPECT_EQ(tracker.figures().file, 4u);
}

TEST(Progress, BarFitsTheTerminal) {
  ProgressFigures figures;
  figures.file = 12;
  figures.files = 250;
  figures.name = "a rather long folder name/and a long file name.tar.gz";
  figures.percent = 42;
  figures.size = 3'210'000'000;
  figures.done = 1'348'200'000;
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
  // Before the size line and the first measure, the bar says what it knows.
  EXPECT_EQ(bar_line(ProgressFigures{}, "", 80), "[----------------]   0%");
}

}  // namespace
}  // namespace skyloom::cli
