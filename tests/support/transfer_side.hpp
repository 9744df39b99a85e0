#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>

#include "skyloom/engine.hpp"
#include "support/recording_ui.hpp"
#include "transfer/control.hpp"
#include "transfer/transfer.hpp"

namespace skyloom::testing {

// One machine in a whole-transfer test: its application state and what its page would have seen.
struct Side {
  Side() = default;
  // A machine whose network manager is `network` (an in-process fake, say) instead of nmcli.
  explicit Side(std::shared_ptr<network::Control> network) {
    transfer.network = std::move(network);
  }

  Transfer transfer;
  std::shared_ptr<RecordingUI> ui = std::make_shared<RecordingUI>();

  void start(asio::io_context& io, TransferRequest request) {
    spawn_transfer(io, transfer, std::move(request), ui);
  }
  [[nodiscard]] bool finished() {
    std::lock_guard lock(transfer.task.mutex);
    return transfer.task.value && transfer.task.value->finished();
  }
  // The reply as the page is shown it; the engine's notes meanwhile go to `notes`.
  [[nodiscard]] std::string cancel(int* emitted = nullptr, std::string* notes = nullptr) {
    return cancel_reply(cancel_transfer(
        transfer,
        [emitted] {
          if (emitted)
            ++*emitted;
        },
        [notes](std::string_view note) {
          if (notes)
            *notes += note;
        }));
  }
  [[nodiscard]] std::string last() const { return ui->messages().back(); }
};

[[nodiscard]] inline bool has_message(const RecordingUI& ui, const std::string& text) {
  const auto all = ui.messages();
  return std::find(all.begin(), all.end(), text) != all.end();
}

}  // namespace skyloom::testing
