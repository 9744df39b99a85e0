#pragma once

#include <string>
#include <string_view>

#include "outcome.hpp"
#include "progress.hpp"

namespace skyloom::cli {

// The objects of --json, one per line on standard output (the schema is in the manual):
//   {"event":"message","text":TEXT}
//   {"event":"progress","file":I,"files":N,"name":TEXT,"percent":P,"bytes":B,"size":S,
//    "bytes_per_second":R,"seconds_left":T}
//   {"event":"outcome","result":"complete"|"failed"|"cancelled"|"refused","exit_status":E,
//    "message":TEXT}
// Figures not known yet are null. Each line ends with a line break.

// A JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD, so the line always
// parses; control and invisible format characters are written as \u escapes, so the value is
// the text itself and the line is safe to show as it is.
[[nodiscard]] std::string json_string(std::string_view text);

[[nodiscard]] std::string message_event(std::string_view text);
[[nodiscard]] std::string progress_event(const ProgressFigures& figures);
[[nodiscard]] std::string outcome_event(const Outcome& outcome);

}  // namespace skyloom::cli
