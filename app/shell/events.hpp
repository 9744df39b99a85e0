#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

namespace skyloom::app {

// The program's side of one page. Only the main thread reads or changes `view`; it becomes
// null once the view is gone, so late events from a transfer fall on the floor.
struct PageLink {
  WebKitWebView* view = nullptr;
};

// Ties a link to the view; the link must outlive the view.
[[nodiscard]] std::shared_ptr<PageLink> link_page(WebKitWebView* view);

// Sends a named event with its payload to the page's listeners. Callable from any thread; it
// never waits for the page. Events reach the page on the main thread in the order emitted.
void emit_event(const std::shared_ptr<PageLink>& page, std::string name,
                const nlohmann::json& payload);

}  // namespace skyloom::app
