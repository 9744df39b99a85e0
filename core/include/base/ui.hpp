#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace skyloom {

// What one side does in a transfer.
enum class Role { Send, Receive };

// Where a transfer stands before its files move.
enum class Stage { MakingHotspot, JoiningHotspot, Waiting, Connected };

// The facts a transfer reports beside its lines, so that no front end reads figures back out of
// the texts. Files are counted from 1; sizes and byte counts are exact.
struct TransferStarted {
  Role role = Role::Send;
  std::uint64_t files = 0;
  // The bytes of all files, where this side knows them: a sender does, and so does a receiver
  // over the stream protocol; over version 8 a receiver learns each file's size only when the
  // file starts.
  std::optional<std::uint64_t> total_bytes;
};

struct FileStarted {
  std::uint64_t index = 0;
  std::uint64_t count = 0;
  std::string name;  // the relative name it travels under
  std::uint64_t size = 0;
  // Where its bytes start: an earlier transfer left this many in place and only the rest
  // crosses. Progress starts here.
  std::uint64_t resumed_from = 0;
};

// Where the current file stands: its bytes in place so far (those a resume started from
// included).
struct FileProgress {
  std::uint64_t index = 0;
  std::uint64_t bytes = 0;
  std::uint64_t size = 0;
};

enum class FileResult { Received, Sent, Skipped, Incomplete, Failed };

struct FileEnded {
  std::uint64_t index = 0;
  FileResult result = FileResult::Failed;
  std::string name;  // the relative name it travels under; empty if it never arrived
  // Where it is on this device: for a receiver the path under the receive folder it was
  // written to (its final name, or its ".part" when incomplete); for a sender the file sent.
  std::string disk_name;
  std::uint64_t bytes = 0;  // that crossed
  std::uint64_t size = 0;   // announced
};

// How far a transfer got.
struct Totals {
  std::uint64_t files = 0;       // announced
  std::uint64_t done = 0;        // ended without failing, skipped ones included
  std::uint64_t bytes = 0;       // of file contents that crossed
  std::uint64_t skipped = 0;     // already held by the receiver
  std::uint64_t incomplete = 0;  // crossed, but not whole
  double seconds = 0;            // from the first file's start to the end
  // Whether the transfer got as far as exchanging files.
  bool started = false;
};

// How a transfer ended. The message is the line the transfer showed for it: "Transfer complete",
// "Transfer incomplete: …", the error line that stopped it, or the cancel's reply. A failure
// carries the error that caused it; every outcome carries how far the transfer got.
struct Outcome {
  enum class Kind { Completed, Incomplete, Failed, Cancelled };
  Kind kind = Kind::Failed;
  std::string message;
  std::optional<Error> error{};
  Totals totals{};

  [[nodiscard]] static Outcome failed(std::string line, Error error) {
    return {Kind::Failed, std::move(line), std::move(error)};
  }
  [[nodiscard]] bool completed() const { return kind == Kind::Completed; }
};

// How the engine reports to whatever front end runs it. Implementations are called from the
// transfer task's thread, sometimes while the engine holds the Transfer's locks: they must be
// callable from any thread, must not take those locks, and must not wait for the command thread.
// Every fact comes beside the lines the user reads (output); a front end shows figures and
// states from the facts alone.
class UI {
 public:
  virtual ~UI() = default;
  virtual void output(std::string_view message) = 0;
  virtual void show_progress_bar() = 0;
  virtual void update_progress_bar(std::uint8_t percent) = 0;
  virtual void enable_ui() = 0;

  // The network is being made or joined, the host waits for the other device, or it took it.
  virtual void stage(Stage /*stage*/) {}
  // Once both sides agreed on version and direction and the number of files is known.
  virtual void transfer_started(const TransferStarted& /*started*/) {}
  // Once per file, when its name and size are known, before its bytes move.
  virtual void file_started(const FileStarted& /*file*/) {}
  // After each chunk of a file's contents.
  virtual void file_progress(const FileProgress& /*progress*/) {}
  // Once per file that started, however it ended (a cancel ends none).
  virtual void file_ended(const FileEnded& /*file*/) {}
  // Once per transfer that was not cancelled, after its last line about the files and before
  // its clean-up and enable_ui.
  virtual void transfer_ended(const Outcome& /*outcome*/) {}
  // A line of the clean-up (after transfer_ended) that reports a failure, just after it was
  // shown through output.
  virtual void cleanup_failed(std::string_view /*line*/, const Error& /*error*/) {}
};

// The names front ends give these values in JSON: "send", "receive"; "received", "sent",
// "skipped", "incomplete", "failed"; "completed", "incomplete", "failed", "cancelled"; "io",
// "peer", "invalid", "internal".
[[nodiscard]] std::string_view role_name(Role role);
// "makingHotspot", "joiningHotspot", "waiting", "connected".
[[nodiscard]] std::string_view stage_name(Stage stage);
[[nodiscard]] std::string_view result_name(FileResult result);
[[nodiscard]] std::string_view outcome_name(Outcome::Kind kind);
[[nodiscard]] std::string_view kind_name(ErrorKind kind);

// "50 files, 97.8 MB in 10 s · 3 skipped · 1 incomplete"; "12 of 50 files, …" when not all
// of them ended.
[[nodiscard]] std::string summary(const Totals& totals);

}  // namespace skyloom
