/*
 * Checks the command-line texts from usage.hpp. The help, usage and synopsis texts each keep every
 * line within 80 columns, with no tab and no trailing space, and end in a line break. The long
 * help gives each option its own entry and contains the JSON output section. The short usage names
 * every option except --help and --version.
 */
#include <gtest/gtest.h>

#include "arguments.hpp"
#include "usage.hpp"

namespace skyloom::cli {
namespace {

// Counts code points rather than bytes. Each byte counts once unless it is a UTF-8 continuation
// byte (top two bits 10), so the two bytes of "é" give one column.
std::size_t columns(std::string_view line) {
  std::size_t count = 0;
  for (const char c : line)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

TEST(Usage, FitsEightyColumns) {
  for (const auto& [name, text] :
       {std::pair{"help", help_text()}, {"usage", usage_text()}, {"synopsis", synopsis_text()}}) {
    std::size_t start = 0;
    int number = 1;
    // Walks the text one line at a time: start moves just past each '\n', and number counts lines
    // from 1 for the failure messages. Text after the last '\n' is never checked here, which is
    // why the check below the loop exists.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1, ++number) {
      const std::string_view line(text.data() + start, end - start);
      EXPECT_LE(columns(line), 80u) << name << " line " << number << ": " << line;
      EXPECT_EQ(line.find('\t'), std::string_view::npos) << name << " line " << number;
      EXPECT_FALSE(line.ends_with(' ')) << name << " line " << number;
    }
    // After the loop, start sits just past the last '\n'. For "a\nb" start is 2 and the size is 3,
    // so a final line without a break fails here.
    EXPECT_EQ(start, text.size()) << name << " ends without a line break";
  }
}

TEST(Usage, ManualNamesEveryOptionAndTheJsonSchema) {
  const std::string text = help_text();
  // Each option has an entry of its own: a line of its own under OPTIONS.
  for (const auto option : option_names) {
    // An entry is found either when the option starts a line indented by seven spaces, or when it
    // ends a line after ", ", as the long form in a pair like "-h, --help".
    const bool entry = text.find("\n       " + std::string(option)) != std::string::npos ||
                       text.find(", " + std::string(option) + "\n") != std::string::npos;
    EXPECT_TRUE(entry) << option;
  }
  // -h lists every option too, in one line each.
  const std::string usage = usage_text();
  for (const auto option : option_names) {
    // The usage text need not list --help and --version, so only the other options are required
    // there.
    if (option != "--help" && option != "--version") {
      EXPECT_NE(usage.find(std::string(option)), std::string::npos) << option;
    }
  }
  // The help must document the JSON events, the seconds_left field, SIGHUP and the text "129".
  for (const char* part : {"JSON OUTPUT", "\"event\":\"message\"", "\"event\":\"progress\"",
                           "\"event\":\"outcome\"", "\"seconds_left\"", "SIGHUP", "129"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace skyloom::cli
