#pragma once

#include <memory>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "shell/reply.hpp"

namespace skyloom::app {

// Makes the program the registered application on the session bus, which desktop notifications
// and their actions need. Without a session bus it carries on unregistered, and sends none.
// Answers false when the program already runs on this session: that program has been asked to
// bring its window forward, and this one should end.
[[nodiscard]] bool register_application();

// Makes `window` the application's main window: it carries the application's id, and a click
// on a notification brings it forward.
void adopt_window(GtkWindow* window);

// "shell:notify" {"title", "body", "folder"?}: tells the user through the desktop, unless one of
// the program's windows has the focus and the page is in sight anyway. A click on the
// notification brings the window forward; with a folder (a completed receive) it also offers
// "Open folder". Answers whether it was sent.
void notify_operation(const nlohmann::json& args, std::unique_ptr<PendingReply> reply);

// "shell:show_folder" {"path"}: opens a folder with the user's default handler for folders,
// their file manager. Answers null once it is started, or the reason it could not be.
void show_folder_operation(GtkWindow* parent, const nlohmann::json& args, PendingReply& reply);

}  // namespace skyloom::app
