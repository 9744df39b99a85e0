#pragma once

#include <memory>
#include <mutex>

#include "base/ui.hpp"
#include "shell/events.hpp"

namespace skyloom::app {

// The desktop's UI: every engine callback becomes one event to the page of the window that
// started the transfer. Called on runtime workers; never waits for the page.
class GUI final : public UI {
 public:
  explicit GUI(std::shared_ptr<PageLink> page) : page_(std::move(page)) {}

  void output(std::string_view message) override;
  void show_progress_bar() override;
  void update_progress_bar(std::uint8_t percent) override;
  void enable_ui() override;

 private:
  void emit(const char* event, const nlohmann::json& payload);

  std::mutex mutex_;
  std::shared_ptr<PageLink> page_;
};

}  // namespace skyloom::app
