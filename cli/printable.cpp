#include "printable.hpp"

#include <cstdio>

namespace skyloom::cli {
namespace {

void append_escaped(std::string& out, char32_t value) {
  char text[12];
  if (value < 0x100)
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(value));
  else
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(value));
  out += text;
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

bool is_invisible_format(char32_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

DecodedCharacter decode_utf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80)
    return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    smallest = 0x10000;
  } else {
    return {};
  }
  if (at + length > text.size())
    return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if (!is_continuation(byte))
      return {};
    value = (value << 6) | (byte & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return {};
  return {value, length};
}

std::string printable_line(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  std::string line;
  line.reserve(message.size());
  for (std::size_t i = 0; i < message.size();) {
    const DecodedCharacter c = decode_utf8(message, i);
    if (c.length == 0) {
      // Not UTF-8: shown as it is, as before; the engine has already replaced such bytes in
      // the names it reports.
      line += message[i++];
      continue;
    }
    const char32_t value = c.code_point;
    // C0, DEL and C1 (U+0080 to U+009F, which some terminals obey like escapes).
    const bool control = value < 0x20 || (value >= 0x7F && value <= 0x9F);
    if (control || is_invisible_format(value))
      append_escaped(line, value);
    else
      line.append(message.substr(i, c.length));
    i += c.length;
  }
  return line;
}

}  // namespace skyloom::cli
