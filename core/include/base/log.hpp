#pragma once

#include <functional>
#include <string_view>

namespace skyloom {

// Where the engine's notes for the program's own log go (never the user's transfer messages).
// Each text carries its own line break. The engine never prints: the front end chooses the sink.
using LogSink = std::function<void(std::string_view)>;

// The engine's own log, as the front end routes it. An empty sink drops what would go there.
struct EngineLog {
  // What the network manager answered when a transfer's profile was removed.
  LogSink replies;
  // A transfer task that ended on something other than an outcome: a broken precondition, or
  // a failure nothing above it could report.
  LogSink failures;
};

}  // namespace skyloom
