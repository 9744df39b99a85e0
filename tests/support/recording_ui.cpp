#include "support/recording_ui.hpp"

#include <algorithm>

namespace skyloom::testing {

void RecordingUI::output(std::string_view message) {
  record("output:" + std::string(message));
}
void RecordingUI::show_progress_bar() {
  record("show");
}
void RecordingUI::update_progress_bar(std::uint8_t percent) {
  record("progress:" + std::to_string(percent));
}
void RecordingUI::enable_ui() {
  record("enable");
}

void RecordingUI::record(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<std::string> RecordingUI::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingUI::messages() const {
  std::vector<std::string> out;
  for (const auto& e : events()) {
    if (e.rfind("output:", 0) == 0)
      out.push_back(e.substr(7));
  }
  return out;
}

std::vector<int> RecordingUI::progress() const {
  std::vector<int> out;
  for (const auto& e : events()) {
    if (e.rfind("progress:", 0) == 0)
      out.push_back(std::stoi(e.substr(9)));
  }
  return out;
}

int RecordingUI::count(const std::string& event) const {
  const auto all = events();
  return static_cast<int>(std::count(all.begin(), all.end(), event));
}

void RecordingUI::transfer_ended(const Outcome& outcome) {
  std::lock_guard lock(mutex_);
  outcome_ = outcome;
}

std::optional<Outcome> RecordingUI::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

}  // namespace skyloom::testing
