#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/ui.hpp"

namespace skyloom::testing {

// A UI that remembers every call in order, from any thread. Events are written as
// "output:<text>", "show", "progress:<n>" and "enable".
class RecordingUI : public UI {
 public:
  void output(std::string_view message) override;
  void show_progress_bar() override;
  void update_progress_bar(std::uint8_t percent) override;
  void enable_ui() override;
  // Kept apart from the events, which tests compare whole.
  void transfer_ended(const Outcome& outcome) override;
  // The facts, kept apart as well, written as "started:send 3 total 12" (or "total ?"),
  // "file:2/3 name 12" (with " from 5" when it resumed at byte 5), "progress:2 5/12", "ended:2 sent
  // name disk 12/12" and "cleanup:line".
  void transfer_started(const TransferStarted& started) override;
  void file_started(const FileStarted& file) override;
  void file_progress(const FileProgress& progress) override;
  void file_ended(const FileEnded& file) override;
  void cleanup_failed(std::string_view line, const Error& error) override;
  [[nodiscard]] std::vector<std::string> facts() const;

  [[nodiscard]] std::vector<std::string> events() const;
  // Only the output lines, without the "output:" tag.
  [[nodiscard]] std::vector<std::string> messages() const;
  [[nodiscard]] std::vector<int> progress() const;
  [[nodiscard]] int count(const std::string& event) const;
  [[nodiscard]] std::optional<Outcome> outcome() const;

 private:
  void record(std::string event);
  mutable std::mutex mutex_;
  void fact(std::string text);
  std::vector<std::string> events_;
  std::vector<std::string> facts_;
  std::optional<Outcome> outcome_;
};

}  // namespace skyloom::testing
