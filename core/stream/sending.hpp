#pragma once

#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "base/ui.hpp"
#include "stream/report.hpp"
#include "wire/wire.hpp"

namespace skyloom::sending {

// How a file's exchange that did not fail ended.
enum class Sent {
  whole,       // every announced byte, and the file held no more
  skipped,     // the recipient already held it
  incomplete,  // the file shrank ("Hit EOF") or grew while it was sent
};

// The acknowledgement of a file's confirmation, when it is not written on its own: between two
// files it leaves with the next file's details, in one write, so the recipient wakes once for
// both and the sender makes one call less. The bytes and their order stay the same.
struct Acknowledgement {
  bool owed = false;   // the previous file's is still to be written
  bool defer = false;  // this file's is to be left owed (another file follows)
};

// Sends one file of the user's list: its details, the existence check, the encrypted chunks,
// the end marker, then waits for the confirmation and acknowledges it. Reports size, progress,
// time and speed through `ui`, the time and speed once the confirmation is in; a file the
// recipient already holds is skipped with one line, a file that changed size while it was sent
// is named as sent incomplete. Every wait on the recipient has its limit from `limits`.
// `tally` (when given) places the file in its transfer and learns what crossed; the facts
// file_started and file_progress go to `ui` either way.
[[nodiscard]] asio::awaitable<Result<Sent>> send_file(
    const std::filesystem::path& path, const std::filesystem::path& prefix, const wire::Key& key,
    wire::Connection& connection, UI& ui, Acknowledgement* acknowledgement = nullptr,
    const ConnectionLimits& limits = {}, stream_report::FileTally* tally = nullptr);

// Writes an acknowledgement still owed, alone: the transfer ends or stops before another file's
// details could carry it.
[[nodiscard]] asio::awaitable<Status> settle_acknowledgement(Acknowledgement& acknowledgement,
                                                             wire::Connection& connection);

}  // namespace skyloom::sending
