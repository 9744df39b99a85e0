#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "shell/events.hpp"

namespace skyloom::app {

// Runs one page command on the main thread; the error text rejects the page's call.
using CommandHandler = std::function<Result<nlohmann::json>(
    std::string_view name, const nlohmann::json& args, const std::shared_ptr<PageLink>& page)>;

// The name under which the page posts its calls ({"command": name, "args": object}).
inline constexpr const char* bridge_channel = "skyloom";

// Answers the page's calls: names starting with "shell:" are the window's own operations (they
// can never clash with a command name), every other name goes to `commands`. Also installs
// the script that gives the page invoke() and its event listeners.
void connect_bridge(WebKitUserContentManager* manager, GtkWindow* window,
                    std::shared_ptr<PageLink> page, CommandHandler commands);

}  // namespace skyloom::app
