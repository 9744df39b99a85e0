#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "transfer/transfer.hpp"
#include "transfer/types.hpp"
#include "transfer/ui.hpp"

namespace skyloom {

// Everything a front end hands over to start a transfer, exactly as the user chose it. Nothing
// is validated here: a bad mode or peer text, or a missing list or folder, ends the task with
// its message on stderr.
struct TransferRequest {
  std::string mode;  // "send" or "receive"
  std::string peer;  // "android", "ios", "linux", "mac" or "windows"
  std::string password;
  std::optional<std::string> ssid;
  WiFiInterface interface;
  std::optional<std::vector<std::string>> file_list;
  std::optional<std::string> receive_dir;
  // For two machines that already share a network: no hotspot is created, joined or removed,
  // and this decides the role (Hosted listens on every address, Joined connects to its address).
  std::optional<PeerResource> direct;
};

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
