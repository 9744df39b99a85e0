/*
 * Checks the JSON text that the CLI's event writers produce, by reading it back with
 * nlohmann::json. json_string must escape control and invisible characters while the text still
 * parses back to the original. message_event, progress_event and outcome_event must give objects
 * with exactly the listed keys, using null where a figure is not known. Comparing parsed objects
 * rather than strings keeps key order and number formatting out of the progress and outcome
 * checks.
 */
#include <fstream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "json_events.hpp"
#include "printable.hpp"

namespace skyloom::cli {
namespace {

TEST(JsonEvents, StringsKeepTheTextAndAlwaysParse) {
  struct Case {
    std::string text;
    std::string written;
    std::string parsed;  // what a JSON reader gets back
  };
  const Case cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"a \"quoted\" \\ path", "\"a \\\"quoted\\\" \\\\ path\"", "a \"quoted\" \\ path"},
      {"line\nbreak\ttab", "\"line\\nbreak\\ttab\"", "line\nbreak\ttab"},
      {"\x1b[2J\x7f", "\"\\u001b[2J\\u007f\"", "\x1b[2J\x7f"},
      {"c1 \xC2\x9B", "\"c1 \\u009b\"", "c1 \xC2\x9B"},
      // Shown as escapes, read back as the characters themselves.
      {"rlo\u202E"
       "fdp.exe",
       "\"rlo\\u202efdp.exe\"",
       "rlo\u202E"
       "fdp.exe"},
      {"a\u200Bb\uFEFF", "\"a\\u200bb\\ufeff\"", "a\u200Bb\uFEFF"},
      {"caf\xC3\xA9 \xF0\x9F\x93\xB7", "\"caf\xC3\xA9 \xF0\x9F\x93\xB7\"",
       "caf\xC3\xA9 \xF0\x9F\x93\xB7"},
      // Not UTF-8: replaced, so the line stays valid JSON.
      {"bad \xFF\xC3", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD\"", "bad \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // Each case is checked twice: once for the exact bytes written, and once for what a JSON reader
  // recovers from them.
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.text), c.written) << c.written;
    EXPECT_EQ(nlohmann::json::parse(json_string(c.text)).get<std::string>(), c.parsed) << c.written;
  }
}

// Every name of the shared table (the page's test reads it too) is written with JSON's own
// escapes, so the line itself carries nothing unseen, and a reader gets the name back whole.
TEST(JsonEvents, InvisibleCharactersOfTheSharedTableAreEscaped) {
  // SKYLOOM_INVISIBLE_NAMES is used as a file path; the file holds a "cases" array whose entries
  // each have a "name".
  std::ifstream in(SKYLOOM_INVISIBLE_NAMES);
  const auto table = nlohmann::json::parse(in);
  for (const auto& c : table.at("cases")) {
    const std::string name = c.at("name");
    const std::string written = json_string(name);
    // printable_line returning the written text unchanged shows that nothing in it needs escaping
    // again for display.
    EXPECT_EQ(printable_line(written), written) << written;
    EXPECT_EQ(nlohmann::json::parse(written).get<std::string>(), name) << written;
  }
  EXPECT_EQ(json_string("rep\u2064ort \U000E0067"), "\"rep\\u2064ort \\udb40\\udc67\"");
}

TEST(JsonEvents, ObjectsFollowTheSchema) {
  const auto message = nlohmann::json::parse(message_event("Transfer complete"));
  EXPECT_EQ(message, (nlohmann::json{{"event", "message"}, {"text", "Transfer complete"}}));

  ProgressFigures figures;
  figures.file = 2;
  figures.files = 3;
  figures.name = "b.bin";
  figures.file_bytes = 1'200'000;
  figures.file_size = 3'000'000;
  figures.bytes = 4'200'000;
  figures.bytes_per_second = 600'000.4;
  // From these figures the event gives percent 40 (1,200,000 of 3,000,000), and bytes_per_second
  // 600,000.4 comes out as the whole number 600,000.
  const std::string line = progress_event(figures);
  EXPECT_EQ(line.back(), '\n');
  // The line's only newline is its last byte, so every event is exactly one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // A receiver knows no total: no share of it and no time left, rather than made-up ones.
  EXPECT_EQ(nlohmann::json::parse(line), (nlohmann::json{{"event", "progress"},
                                                         {"file", 2},
                                                         {"files", 3},
                                                         {"name", "b.bin"},
                                                         {"percent", 40},
                                                         {"bytes", 1'200'000},
                                                         {"size", 3'000'000},
                                                         {"transfer_percent", nullptr},
                                                         {"transfer_bytes", 4'200'000},
                                                         {"total_bytes", nullptr},
                                                         {"bytes_per_second", 600'000},
                                                         {"seconds_left", nullptr}}));

  using Kind = Outcome::Kind;
  // Each Kind maps to its result word. The exit status and message are copied as given, and the
  // embedded newline in the refusal survives as an escape.
  const std::pair<Outcome, std::string> outcomes[] = {
      {{Kind::Complete, 0, "Transfer complete"}, "complete"},
      {{Kind::Failed, 1, "Error sending file: Broken pipe"}, "failed"},
      {{Kind::Cancelled, 129, "Transfer cancelled: the terminal was closed"}, "cancelled"},
      {{Kind::Refused, 2, "No WiFi interfaces found.\n  wlan0"}, "refused"},
  };
  for (const auto& [outcome, result] : outcomes) {
    EXPECT_EQ(nlohmann::json::parse(outcome_event(outcome)),
              (nlohmann::json{{"event", "outcome"},
                              {"result", result},
                              {"exit_status", outcome.exit_status},
                              {"message", outcome.message},
                              {"error", nullptr},
                              {"totals", nullptr},
                              {"summary", nullptr}}));
  }
}

}  // namespace
}  // namespace skyloom::cli
