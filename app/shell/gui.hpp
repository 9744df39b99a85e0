#pragma once

#include <memory>
#include <mutex>

#include "base/ui.hpp"
#include "shell/events.hpp"

namespace skyloom::app {

// The desktop's UI: every engine callback becomes one event to the page of the window that
// started the transfer. Called on runtime workers; never waits for the page.
//
// Beside the four events of the lines and the bar, the facts go to the page as events of their
// own: "transferStage" {stage}, "transferStarted" {role, files, totalBytes}, "fileStarted" {index,
// count, name, size}, "fileProgress" {index, bytes, size}, "fileEnded" {index, result, name,
// diskName, bytes, size} and "transferEnded" {outcome, message, error, totals, summary} (see the
// README).
class GUI final : public UI {
 public:
  explicit GUI(std::shared_ptr<PageLink> page) : page_(std::move(page)) {}

  void output(std::string_view message) override;
  void show_progress_bar() override;
  void update_progress_bar(std::uint8_t percent) override;
  void enable_ui() override;
  void stage(Stage stage) override;
  void transfer_started(const TransferStarted& started) override;
  void file_started(const FileStarted& file) override;
  void file_progress(const FileProgress& progress) override;
  void file_ended(const FileEnded& file) override;
  void transfer_ended(const Outcome& outcome) override;

 private:
  void emit(const char* event, const nlohmann::json& payload);

  std::mutex mutex_;
  std::shared_ptr<PageLink> page_;
};

// The payload of "transferEnded" for an outcome.
[[nodiscard]] nlohmann::json outcome_payload(const Outcome& outcome);

}  // namespace skyloom::app
