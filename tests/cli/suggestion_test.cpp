/*
 * Tests typo suggestions: edit_distance in both argument orders, and closest_match over the
 * option, command and peer name lists. It also checks that parse_arguments adds 'did you mean' to
 * a refusal only when closest_match finds a word.
 */
#include <gtest/gtest.h>

#include "arguments.hpp"
#include "suggestion.hpp"

namespace skyloom::cli {
namespace {

TEST(Suggestion, EditDistance) {
  // 'sned' to 'send' costs one, so swapping neighbours is one edit. Yet 'ca' to 'abc' costs three,
  // not two, because a swapped pair is not edited again.
  const std::tuple<std::string_view, std::string_view, std::size_t> cases[] = {
      {"", "", 0},
      {"send", "send", 0},
      {"", "abc", 3},
      {"sned", "send", 1},
      {"recieve", "receive", 1},
      {"--pasword", "--password", 1},
      {"kitten", "sitting", 3},
      {"ca", "abc", 3},
      {"--peer", "--pere", 1},
  };
  // Both orders must agree, so the distance is symmetric.
  for (const auto& [a, b, distance] : cases) {
    EXPECT_EQ(edit_distance(a, b), distance) << a << " / " << b;
    EXPECT_EQ(edit_distance(b, a), distance) << b << " / " << a;
  }
}

TEST(Suggestion, TyposGetTheClosestWord) {
  const std::pair<std::string_view, std::optional<std::string_view>> options[] = {
      {"--pasword", "--password"},
      {"--passwrod", "--password"},
      {"--peers", "--peer"},
      {"-peer", "--peer"},
      {"--intreface", "--interface"},
      {"--listne", "--listen"},
      {"--jsno", "--json"},
      {"--quite", "--quiet"},
      {"--verison", "--version"},
      {"--conect", "--connect"},
      {"--hlp", "--help"},
      {"--bogus", std::nullopt},
      {"--p", std::nullopt},
      {"--", std::nullopt},
      {std::string_view("--password-file-that-is-much-too-long-to-be-a-typo-of-anything-at-all-"
                        "really"),
       std::nullopt},
  };
  for (const auto& [typed, expected] : options)
    EXPECT_EQ(closest_match(typed, option_names), expected) << typed;

  const std::pair<std::string_view, std::optional<std::string_view>> commands[] = {
      {"recieve", "receive"}, {"recv", std::nullopt}, {"sned", "send"},
      {"sen", "send"},        {"Send", "send"},       {"push", std::nullopt},
      {"hlep", "help"},       {"-help", "--help"},    {"get", std::nullopt},
  };
  for (const auto& [typed, expected] : commands)
    EXPECT_EQ(closest_match(typed, command_names), expected) << typed;

  // 'macos' gets nothing though it is two edits from 'mac', while 'sen', one edit from 'send',
  // gets it: only close enough words are offered.
  const std::pair<std::string_view, std::optional<std::string_view>> peers[] = {
      {"andriod", "android"},  {"Android", "android"}, {"iso", "ios"},
      {"macos", std::nullopt}, {"widnows", "windows"}, {"beos", std::nullopt},
  };
  for (const auto& [typed, expected] : peers)
    EXPECT_EQ(closest_match(typed, peer_names), expected) << typed;
}

TEST(Suggestion, UsageErrorsOfferTheCorrection) {
  // '--pasword=x' is named without its value, and a word with no close match gets no 'did you
  // mean' part.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"recieve", "--peer", "linux"},
       "unknown command 'recieve' (send, receive or doctor; did you mean "
       "'receive'?)"},
      {{"send", "--pasword", "x", "a"}, "unknown option --pasword; did you mean --password?"},
      {{"send", "--pasword=x", "a"}, "unknown option --pasword; did you mean --password?"},
      {{"send", "--peer", "andriod", "a"},
       "unknown peer 'andriod' (one of android, ios, linux, mac, windows; did you mean "
       "'android'?)"},
      {{"push"}, "unknown command 'push' (send, receive or doctor)"},
      {{"send", "--bogus", "a"}, "unknown option --bogus"},
  };
  for (const auto& [words, message] : cases) {
    const auto parsed = parse_arguments(words);
    const auto* error = std::get_if<Refusal>(&parsed);
    ASSERT_NE(error, nullptr) << message;
    EXPECT_EQ(error->message, message);
  }
}

}  // namespace
}  // namespace skyloom::cli
