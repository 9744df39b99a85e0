#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

namespace skyloom::app {

// The program's side of one page. Only the main thread reads or changes `view`; it becomes
// null once the view is gone, so late events from a transfer fall on the floor.
struct PageLink {
  WebKitWebView* view = nullptr;

  // Events not yet handed to the page, in emission order: batches, each the elements of one
  // JSON array. A transfer emits far more events than the page could take one script call
  // each, so they travel together; any thread appends, the main loop sends.
  std::mutex queue_mutex;
  std::vector<std::string> queued;
  bool delivery_scheduled = false;
  std::chrono::steady_clock::time_point last_delivery;
};

// Ties a link to the view; the link must outlive the view.
[[nodiscard]] std::shared_ptr<PageLink> link_page(WebKitWebView* view);

// Sends a named event with its payload to the page's listeners. Callable from any thread; it
// never waits for the page. Events reach the page on the main thread in the order emitted.
void emit_event(const std::shared_ptr<PageLink>& page, std::string name,
                const nlohmann::json& payload);

}  // namespace skyloom::app
