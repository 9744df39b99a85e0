/*
 * Formats each transfer event as one JSON object ended by a line break, built by string
 * concatenation. Every text field goes through json_string, which repairs invalid UTF-8 with
 * text_from_bytes and then escapes quotes, backslashes, line breaks, tabs, controls and invisible
 * characters. Counts are written with std::to_string, and optional figures that are absent become
 * null. outcome_event nests an error object and a totals object, each of which is null when
 * absent.
 */
#include "json_events.hpp"

#include <cmath>
#include <cstdio>

#include "printable.hpp"
#include "skyloom/engine.hpp"

namespace skyloom::cli {
namespace {

// JSON's own escape, so a reader gets the character back; beyond U+FFFF as a surrogate pair.
void append_unicode_escape(std::string& out, char32_t value) {
  // Holds two six-character escapes plus the terminating NUL.
  char text[16];
  if (value <= 0xFFFF) {
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(value));
  } else {
    // Surrogate pair: for U+1F600, v = 0xF600, the high half is 0xD800 + 0x3D = 0xD83D and the low
    // half is 0xDC00 + 0x200 = 0xDE00.
    const char32_t v = value - 0x10000;
    std::snprintf(text, sizeof text, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                  static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
  }
  out += text;
}

template <class Number>
std::string number_or_null(const std::optional<Number>& value) {
  return value ? std::to_string(*value) : "null";
}

// Non-finite figures become null and negative ones are clamped to 0; e.g. 1234.6 bytes per second
// is written as 1235.
std::string rounded_or_null(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value))
    return "null";
  return std::to_string(static_cast<std::uint64_t>(std::llround(std::max(*value, 0.0))));
}

}  // namespace

std::string json_string(std::string_view text) {
  const std::string valid = text_from_bytes(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size();) {
    const DecodedCharacter c = decode_utf8(valid, i);
    // A zero length is treated as one byte, so the loop always advances.
    const std::size_t length = c.length == 0 ? 1 : c.length;
    const char32_t value = c.code_point;
    if (value == '"') {
      out += "\\\"";
    } else if (value == '\\') {
      out += "\\\\";
    } else if (value == '\n') {
      out += "\\n";
    } else if (value == '\t') {
      out += "\\t";
    } else if (is_control(value) || is_invisible_format(value)) {
      append_unicode_escape(out, value);
    } else {
      // Characters that need no escape are copied as their original UTF-8 bytes.
      out.append(valid, i, length);
    }
    i += length;
  }
  return out + "\"";
}

std::string message_event(std::string_view text) {
  return "{\"event\":\"message\",\"text\":" + json_string(text) + "}\n";
}

std::string started_event(const TransferStarted& started) {
  return "{\"event\":\"started\",\"role\":" + json_string(role_name(started.role)) +
         ",\"files\":" + std::to_string(started.files) +
         ",\"total_bytes\":" + number_or_null(started.total_bytes) + "}\n";
}

std::string file_started_event(const FileStarted& file) {
  return "{\"event\":\"file\",\"file\":" + std::to_string(file.index) +
         ",\"files\":" + std::to_string(file.count) + ",\"name\":" + json_string(file.name) +
         ",\"size\":" + std::to_string(file.size) +
         ",\"resumed_from\":" + std::to_string(file.resumed_from) + "}\n";
}

std::string progress_event(const ProgressFigures& figures) {
  // A file of size zero counts as 100 percent, avoiding a division by zero; otherwise the share is
  // truncated, e.g. 999 of 1000 bytes gives 99.
  const std::uint64_t percent =
      figures.file_size == 0 ? 100 : figures.file_bytes * 100 / figures.file_size;
  std::string line = "{\"event\":\"progress\"";
  line += ",\"file\":" + std::to_string(figures.file);
  line += ",\"files\":" + std::to_string(figures.files);
  line += ",\"name\":" + json_string(figures.name);
  line += ",\"percent\":" + std::to_string(percent);
  line += ",\"bytes\":" + std::to_string(figures.file_bytes);
  line += ",\"size\":" + std::to_string(figures.file_size);
  line += ",\"transfer_percent\":" + number_or_null(figures.percent);
  line += ",\"transfer_bytes\":" + std::to_string(figures.bytes);
  line += ",\"total_bytes\":" + number_or_null(figures.total);
  line += ",\"bytes_per_second\":" + rounded_or_null(figures.bytes_per_second);
  line += ",\"seconds_left\":" + rounded_or_null(figures.seconds_left);
  return line + "}\n";
}

// The count of files comes from the caller rather than from the ended file.
std::string file_ended_event(const FileEnded& file, std::uint64_t files) {
  return "{\"event\":\"file_ended\",\"file\":" + std::to_string(file.index) +
         ",\"files\":" + std::to_string(files) + ",\"name\":" + json_string(file.name) +
         ",\"result\":" + json_string(result_name(file.result)) +
         ",\"disk_name\":" + json_string(file.disk_name) +
         ",\"bytes\":" + std::to_string(file.bytes) + ",\"size\":" + std::to_string(file.size) +
         "}\n";
}

namespace {

std::string error_object(const std::optional<Error>& error) {
  if (!error)
    return "null";
  // The numeric code and its category name are both null when the error holds no code.
  const std::string code = error->code ? std::to_string(error->code.value()) : "null";
  const std::string category = error->code ? json_string(error->code.category().name()) : "null";
  return "{\"kind\":" + json_string(skyloom::kind_name(error->kind)) + ",\"code\":" + code +
         ",\"category\":" + category + ",\"message\":" + json_string(error->message) + "}";
}

std::string totals_object(const std::optional<Totals>& totals) {
  if (!totals)
    return "null";
  // Seconds keep three decimals, and a non-finite duration is written as 0.000 so the number stays
  // valid JSON.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f",
                std::isfinite(totals->seconds) ? totals->seconds : 0.0);
  return "{\"files\":" + std::to_string(totals->files) +
         ",\"done\":" + std::to_string(totals->done) +
         ",\"bytes\":" + std::to_string(totals->bytes) +
         ",\"skipped\":" + std::to_string(totals->skipped) +
         ",\"incomplete\":" + std::to_string(totals->incomplete) + ",\"seconds\":" + seconds + "}";
}

}  // namespace

std::string outcome_event(const Outcome& outcome) {
  // The summary text appears only when totals exist, so it is null exactly when the totals field
  // is.
  return "{\"event\":\"outcome\",\"result\":" + json_string(kind_name(outcome.kind)) +
         ",\"exit_status\":" + std::to_string(outcome.exit_status) +
         ",\"message\":" + json_string(outcome.message) +
         ",\"error\":" + error_object(outcome.error) +
         ",\"totals\":" + totals_object(outcome.totals) + ",\"summary\":" +
         (outcome.totals ? json_string(summary(*outcome.totals)) : std::string("null")) + "}\n";
}

}  // namespace skyloom::cli
