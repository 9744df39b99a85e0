#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "skyloom/engine.hpp"
#include "support/recording_ui.hpp"

namespace skyloom::testing {

// One machine in a whole-transfer test: an Engine as a program holds one, reaching its network
// manager through `network` (an in-process fake), and what its page would have seen.
struct Side {
  explicit Side(std::shared_ptr<NetworkControl> network)
      : engine(EngineLog{}, std::move(network)) {}

  std::shared_ptr<RecordingUI> ui = std::make_shared<RecordingUI>();
  Engine engine;
  bool started = false;

  void start(TransferRequest request) {
    started = true;
    engine.start(std::move(request), ui);
  }
  // Started, and no longer running (it ended, or a cancel stopped it).
  [[nodiscard]] bool finished() const { return started && !engine.running(); }
  // The reply as the page is shown it; the engine's notes meanwhile go to `notes`.
  [[nodiscard]] std::string cancel(int* emitted = nullptr, std::string* notes = nullptr) {
    return cancel_reply(engine.cancel(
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
