#pragma once

#include <string>
#include <string_view>

#include "outcome.hpp"
#include "progress.hpp"

namespace skyloom::cli {

// The objects of --json, one per line on standard output (the schema is in the manual):
//   {"event":"message","text":TEXT}
//   {"event":"started","role":"send"|"receive","files":N,"total_bytes":B}
//   {"event":"file","file":I,"files":N,"name":TEXT,"size":S}
//   {"event":"progress","file":I,"files":N,"name":TEXT,"percent":P,"bytes":B,"size":S,
//    "transfer_percent":Q,"transfer_bytes":C,"total_bytes":T,"bytes_per_second":R,
//    "seconds_left":L}
//   {"event":"file_ended","file":I,"files":N,"name":TEXT,"result":RESULT,"disk_name":TEXT,
//    "bytes":B,"size":S}
//   {"event":"outcome","result":"complete"|"failed"|"cancelled"|"refused","exit_status":E,
//    "message":TEXT,"error":{"kind":K,"code":C,"category":TEXT,"message":TEXT},
//    "totals":{"files":N,"done":D,"bytes":B,"skipped":S,"incomplete":I,"seconds":T},
//    "summary":TEXT}
// Figures not known yet are null (the total of a receiver, a speed at the start, the error of a
// transfer that did not fail). Each line ends with a line break.

// A JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD, so the line always
// parses; control and invisible format characters are written as \u escapes, so the value is
// the text itself and the line is safe to show as it is.
[[nodiscard]] std::string json_string(std::string_view text);

[[nodiscard]] std::string message_event(std::string_view text);
[[nodiscard]] std::string started_event(const TransferStarted& started);
[[nodiscard]] std::string file_started_event(const FileStarted& file);
[[nodiscard]] std::string progress_event(const ProgressFigures& figures);
[[nodiscard]] std::string file_ended_event(const FileEnded& file, std::uint64_t files);
[[nodiscard]] std::string outcome_event(const Outcome& outcome);

}  // namespace skyloom::cli
