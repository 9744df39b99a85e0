#pragma once

#include <string>
#include <string_view>

namespace skyloom::cli {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
[[nodiscard]] bool is_control(char32_t code_point);

// Characters that are not seen themselves or change how the text around them is shown, from the
// Unicode Character Database (the table unicode/make_tables.cpp makes, which the page uses too):
// controls, format characters (bidirectional controls, zero-width characters, invisible
// operators, tag characters, the soft hyphen), line and paragraph separators, surrogates,
// default-ignorable code points (fillers, variation selectors) and noncharacters. In a name
// chosen by the peer they make "rlo\u202Efdp.exe" read as "rloexe.pdf", "rep\u2064ort.pdf" as
// "report.pdf".
[[nodiscard]] bool is_invisible_format(char32_t code_point);

// A message as one printable line: line breaks at its end are dropped, every other control
// character (C0, DEL, C1) is written as \xNN and every other invisible character as \uNNNN
// (\u{NNNNN} beyond U+FFFF),
// so a name chosen by the peer can neither drive the terminal, forge a line of its own, nor
// pass for another name. Names on disk are not touched: this is only how they are shown.
[[nodiscard]] std::string printable_line(std::string_view message);

// The UTF-8 sequence starting at `text[at]`: its code point and length, or a length of 0 when
// the bytes there are not valid UTF-8.
struct DecodedCharacter {
  char32_t code_point = 0;
  std::size_t length = 0;
};
[[nodiscard]] DecodedCharacter decode_utf8(std::string_view text, std::size_t at);

}  // namespace skyloom::cli
