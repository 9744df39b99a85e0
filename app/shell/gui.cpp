#include "shell/gui.hpp"

#include "skyloom/engine.hpp"

namespace skyloom::app {

using nlohmann::json;

void GUI::emit(const char* event, const json& payload) {
  const std::lock_guard lock(mutex_);
  emit_event(page_, event, payload);
}

void GUI::output(std::string_view message) {
  emit("outputMsg", json{{"message", text_from_bytes(message)}});
}

void GUI::show_progress_bar() {
  emit("showProgressBar", json{{"value", 0}});
}

void GUI::update_progress_bar(std::uint8_t percent) {
  emit("updateProgressBar", json{{"value", percent}});
}

void GUI::enable_ui() {
  emit("enableUi", json{{"value", 0}});
}

}  // namespace skyloom::app
