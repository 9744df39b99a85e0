/*
 * Records each UI call as a tagged string under one mutex, so engine threads can report while a
 * test reads. The four display calls append to events_, the transfer notices append formatted
 * lines to facts_, and transfer_ended keeps the outcome apart. The query methods copy a list under
 * the lock and filter the copy, so no parsing happens while the lock is held.
 */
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
    // rfind at position 0 matches only a prefix at the start; 7 is the length of "output:", so
    // "output:hi" yields "hi".
    if (e.rfind("output:", 0) == 0)
      out.push_back(e.substr(7));
  }
  return out;
}

std::vector<int> RecordingUI::progress() const {
  std::vector<int> out;
  for (const auto& e : events()) {
    // 9 is the length of "progress:", so "progress:42" yields 42.
    if (e.rfind("progress:", 0) == 0)
      out.push_back(std::stoi(e.substr(9)));
  }
  return out;
}

int RecordingUI::count(const std::string& event) const {
  const auto all = events();
  // Only whole strings match, so counting "progress:5" does not count "progress:50".
  return static_cast<int>(std::count(all.begin(), all.end(), event));
}

void RecordingUI::transfer_ended(const Outcome& outcome) {
  std::lock_guard lock(mutex_);
  // A later call replaces an earlier outcome.
  outcome_ = outcome;
}

void RecordingUI::fact(std::string text) {
  std::lock_guard lock(mutex_);
  facts_.push_back(std::move(text));
}

void RecordingUI::transfer_started(const TransferStarted& started) {
  fact("started:" + std::string(role_name(started.role)) + " " + std::to_string(started.files) +
       " total " + (started.total_bytes ? std::to_string(*started.total_bytes) : "?"));
}

void RecordingUI::file_started(const FileStarted& file) {
  // The " from N" suffix appears only for a nonzero resumed_from, so a resume at byte 0 reads like
  // a fresh start.
  fact("file:" + std::to_string(file.index) + "/" + std::to_string(file.count) + " " + file.name +
       " " + std::to_string(file.size) +
       (file.resumed_from != 0 ? " from " + std::to_string(file.resumed_from) : ""));
}

void RecordingUI::file_progress(const FileProgress& progress) {
  fact("progress:" + std::to_string(progress.index) + " " + std::to_string(progress.bytes) + "/" +
       std::to_string(progress.size));
}

void RecordingUI::file_ended(const FileEnded& file) {
  fact("ended:" + std::to_string(file.index) + " " + std::string(result_name(file.result)) + " " +
       file.name + " " + file.disk_name + " " + std::to_string(file.bytes) + "/" +
       std::to_string(file.size));
}

// Only the line is recorded; the error is dropped.
void RecordingUI::cleanup_failed(std::string_view line, const Error& /*error*/) {
  fact("cleanup:" + std::string(line));
}

std::vector<std::string> RecordingUI::facts() const {
  std::lock_guard lock(mutex_);
  return facts_;
}

std::optional<Outcome> RecordingUI::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

}  // namespace skyloom::testing
