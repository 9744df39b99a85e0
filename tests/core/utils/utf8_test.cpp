/*
 * Checks that from_utf8_lossy keeps valid UTF-8 and NUL bytes as they are and puts one three-byte
 * replacement mark in place of each maximal invalid subpart.
 */
#include <gtest/gtest.h>

#include "utils/utf8.hpp"

namespace skyloom::utils {
namespace {

TEST(FromUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  // A truncated sequence that could still have continued counts as one subpart; overlong forms,
  // surrogates and values past the range get one mark per byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},      // truncated at the end
      {"\xE2\x82", "\xEF\xBF\xBD"},  // one subpart, one mark
      {"\xE2\x82X", "\xEF\xBF\xBDX"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(from_utf8_lossy(in), out);
}

}  // namespace
}  // namespace skyloom::utils
