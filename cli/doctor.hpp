#pragma once

#include <string>
#include <vector>

#include "arguments.hpp"
#include "skyloom/engine.hpp"

namespace skyloom::cli {

// "skyloom-cli doctor": the checks that run before every transfer, on demand and all at once
// (every WiFi device unless --interface names one, hosting on --port, receiving into the
// folder given or the current one). Prints one line per finding, or with --json one object
// each, then a summary; returns 0 when nothing blocks a transfer and 1 otherwise.
[[nodiscard]] int run_doctor(const Options& options);

// The --json object of one finding:
// {"event":"finding","severity":"blocks"|"unchecked"|"note","problem":TEXT,"fix":TEXT}
[[nodiscard]] std::string finding_event(const Finding& finding);

}  // namespace skyloom::cli
