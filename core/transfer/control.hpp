#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "transfer/request.hpp"
#include "transfer/transfer.hpp"
#include "transfer/types.hpp"
#include "transfer/ui.hpp"

namespace skyloom {

// Spawns one transfer task (the run, then its clean-up) on the runtime and stores its handle in
// transfer.task, replacing (not stopping) any earlier one. Returns at once.
void spawn_transfer(asio::io_context& runtime, Transfer& transfer, TransferRequest request,
                    std::shared_ptr<UI> ui);

// Aborts the stored task, waits for it to end, deletes the network profile, and calls
// emit_enable_ui (while still holding the state's locks). Returns the reply for the user:
// "Transfer cancelled" or "No transfer to cancel", followed by any profile removal error.
// Blocks the calling thread while the task winds down.
[[nodiscard]] std::string cancel_transfer(Transfer& transfer,
                                          const std::function<void()>& emit_enable_ui);

}  // namespace skyloom
