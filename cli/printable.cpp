#include "printable.hpp"

#include <algorithm>
#include <cstdio>

#include <unicode/invisible_ranges.hpp>

namespace skyloom::cli {
namespace {

// \xNN for a control, \uNNNN in the basic plane, \u{NNNNN} beyond it (so that no digit that
// follows can be read as part of the escape).
void append_escaped(std::string& out, char32_t value) {
  char text[16];
  if (is_control(value))
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(value));
  else if (value <= 0xFFFF)
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(value));
  else
    std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(value));
  out += text;
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_invisible_format(char32_t c) {
  const auto& table = unicode::invisible_ranges;
  // The first range that ends at or after c.
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const auto& range, char32_t v) { return range.second < v; });
  return it != table.end() && it->first <= c;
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
    if (is_control(value) || is_invisible_format(value))
      append_escaped(line, value);
    else
      line.append(message.substr(i, c.length));
    i += c.length;
  }
  return line;
}

}  // namespace skyloom::cli
