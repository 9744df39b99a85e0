#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "base/ui.hpp"
#include "stream/receive_path.hpp"
#include "stream/report.hpp"
#include "wire/wire.hpp"

namespace skyloom::receiving {

// How long the last file of a transfer waits for the sender's acknowledgement, unless told
// otherwise.
inline constexpr std::chrono::milliseconds last_acknowledgement_limit =
    ConnectionLimits{}.last_acknowledgement;

// How a file's exchange that did not fail ended.
enum class Received {
  whole,       // under its final name
  skipped,     // the receiver already held it
  incomplete,  // fewer or more bytes than announced arrived; the data stays under ".part"
};

// Receives one file into `folder`: skips a file already held, never overwrites (a taken name
// becomes "(1) name"), creates the folders the name needs, writes the decrypted chunks, and
// reports name, size, progress, time and speed through `ui`. The name comes from the peer and is
// refused when it could lead outside `folder`. The data is written to "<final name>.part" and
// gets its final name only once exactly the announced bytes have arrived, so a file under its
// final name is always complete; any failure, cancel or crash leaves the data under ".part".
// While it is there, `kept_part` (when given) holds its path relative to `folder`. Every wait
// on the sender has its limit from `limits`; the last file waits `limits.last_acknowledgement`
// for the sender's acknowledgement, then ends all the same. `tally` (when given) places the
// file in its transfer and learns its name, what crossed and where it is on disk; the facts
// file_started and file_progress go to `ui` either way.
[[nodiscard]] asio::awaitable<Result<Received>> receive_file(
    const std::filesystem::path& folder, const wire::Key& key, wire::Connection& connection, UI& ui,
    bool last_file, std::string* kept_part = nullptr, const ConnectionLimits& limits = {},
    stream_report::FileTally* tally = nullptr);

// The same into a receive folder already open, as a transfer of many files holds it: its path
// is then looked up once, not once per file.
[[nodiscard]] asio::awaitable<Result<Received>> receive_file(
    const ReceiveFolder& folder, const wire::Key& key, wire::Connection& connection, UI& ui,
    bool last_file, std::string* kept_part = nullptr, const ConnectionLimits& limits = {},
    stream_report::FileTally* tally = nullptr);

}  // namespace skyloom::receiving
