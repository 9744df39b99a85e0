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
#include "skyloom/engine.hpp"
#include "transfer/transfer.hpp"

namespace skyloom {

// Spawns one transfer task (the run, then its clean-up) on the runtime and stores its handle in
// transfer.task, replacing (not stopping) any earlier one. Returns at once. A task that ends on
// an exception says so in `failures`.
void spawn_transfer(asio::io_context& runtime, Transfer& transfer, TransferRequest request,
                    std::shared_ptr<UI> ui, LogSink failures = {});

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
