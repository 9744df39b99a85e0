/*
 * Turns each engine callback on this GUI into one named event with a JSON payload for its page,
 * handed to emit_event. Engine texts such as messages and file names pass through text_from_bytes
 * before they go into JSON. outcome_payload builds the "transferEnded" payload and is also usable
 * on its own.
 */
#include "shell/gui.hpp"

#include "skyloom/engine.hpp"

namespace skyloom::app {

using nlohmann::json;

// Calls on one GUI are serialised by its own lock, so its events enter the page queue in the order
// the calls took that lock.
void GUI::emit(const char* event, const json& payload) {
  const std::lock_guard lock(mutex_);
  emit_event(page_, event, payload);
}

void GUI::output(std::string_view message) {
  emit("outputMsg", json{{"message", text_from_bytes(message)}});
}

void GUI::show_progress_bar() {
  // The bar starts at zero; later values come from update_progress_bar.
  emit("showProgressBar", json{{"value", 0}});
}

void GUI::update_progress_bar(std::uint8_t percent) {
  emit("updateProgressBar", json{{"value", percent}});
}

void GUI::enable_ui() {
  emit("enableUi", json{{"value", 0}});
}

void GUI::stage(Stage stage) {
  emit("transferStage", json{{"stage", stage_name(stage)}});
}

// An unknown total size becomes null rather than a number.
void GUI::transfer_started(const TransferStarted& started) {
  emit("transferStarted",
       json{{"role", role_name(started.role)},
            {"files", started.files},
            {"totalBytes", started.total_bytes ? json(*started.total_bytes) : json(nullptr)}});
}

void GUI::file_started(const FileStarted& file) {
  emit("fileStarted", json{{"index", file.index},
                           {"count", file.count},
                           {"name", text_from_bytes(file.name)},
                           {"size", file.size},
                           {"resumedFrom", file.resumed_from}});
}

void GUI::file_progress(const FileProgress& progress) {
  emit("fileProgress",
       json{{"index", progress.index}, {"bytes", progress.bytes}, {"size", progress.size}});
}

void GUI::file_ended(const FileEnded& file) {
  emit("fileEnded", json{{"index", file.index},
                         {"result", result_name(file.result)},
                         {"name", text_from_bytes(file.name)},
                         {"diskName", text_from_bytes(file.disk_name)},
                         {"bytes", file.bytes},
                         {"size", file.size}});
}

void GUI::transfer_ended(const Outcome& outcome) {
  emit("transferEnded", outcome_payload(outcome));
}

// Without an error in the outcome, "error" stays null. With one, "code" and "category" are null
// when its code tests false, and are otherwise the code's value and its category's name.
json outcome_payload(const Outcome& outcome) {
  json error = nullptr;
  if (outcome.error) {
    const Error& e = *outcome.error;
    error = json{{"kind", kind_name(e.kind)},
                 {"message", text_from_bytes(e.message)},
                 {"code", e.code ? json(e.code.value()) : json(nullptr)},
                 {"category", e.code ? json(e.code.category().name()) : json(nullptr)}};
  }
  const Totals& t = outcome.totals;
  // The summary text exists only for a transfer that started; otherwise it is null, while the
  // totals are always sent.
  return json{{"outcome", outcome_name(outcome.kind)},
              {"message", text_from_bytes(outcome.message)},
              {"error", error},
              {"totals",
               {{"files", t.files},
                {"done", t.done},
                {"bytes", t.bytes},
                {"skipped", t.skipped},
                {"incomplete", t.incomplete},
                {"seconds", t.seconds}}},
              {"summary", t.started ? json(summary(t)) : json(nullptr)}};
}

}  // namespace skyloom::app
