#pragma once

#include <string>
#include <string_view>

namespace skyloom::cli {

// Characters that change how the text around them is shown without being seen themselves: the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the
// zero-width characters (U+200B to U+200D, U+2060, U+FEFF). In a name chosen by the peer they
// make "rlo\u202Efdp.exe" read as "rloexe.pdf".
[[nodiscard]] bool is_invisible_format(char32_t code_point);

// A message as one printable line: line breaks at its end are dropped, every other control
// character (C0, DEL, C1) is written as \xNN and every invisible format character as \uNNNN,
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
