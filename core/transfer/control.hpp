#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>

#include "base/error.hpp"
#include "base/types.hpp"
#include "base/ui.hpp"
#include "transfer/request.hpp"
#include "transfer/transfer.hpp"

namespace skyloom {

// Spawns one transfer task (the run, then its clean-up) on the runtime and stores its handle in
// transfer.task, replacing (not stopping) any earlier one. Returns at once.
void spawn_transfer(asio::io_context& runtime, Transfer& transfer, TransferRequest request,
                    std::shared_ptr<UI> ui);

// What a cancel did: whether a stored task was stopped, and whether removing the network
// profile failed.
struct CancelResult {
  bool cancelled = false;
  std::optional<Error> cleanup_error;
};

// The reply the user is shown for a cancel: "Transfer cancelled" or "No transfer to cancel",
// followed by "Error stopping hotspot: {error} \n" when the profile could not be removed.
[[nodiscard]] std::string cancel_reply(const CancelResult& result);

// Where the engine's notes for the program's own log go (not to the user's transfer messages).
using LogSink = std::function<void(std::string_view)>;

// Aborts the stored task, waits for it to end, deletes the network profile, and calls
// emit_enable_ui (while still holding the state's locks). Blocks the calling thread while the
// task winds down, which takes until the task's next wait; every 100 ms of that wait is noted
// as "Waiting for transfer to cancel...\n" in the log.
[[nodiscard]] CancelResult cancel_transfer(Transfer& transfer,
                                           const std::function<void()>& emit_enable_ui,
                                           const LogSink& log);

// For a program that is closing: when the stored task still runs, cancels it as cancel_transfer
// does (the task stopped, the network profile deleted), with no page left to re-enable, and
// notes the reply in the log. A task that has ended has already removed its profile, so then
// nothing is done.
void cancel_running_transfer(Transfer& transfer, const LogSink& log);

}  // namespace skyloom
