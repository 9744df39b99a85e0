#pragma once

#include <memory>

#include <gtk/gtk.h>

#include "shell/reply.hpp"

namespace skyloom::app {

// Open dialogs for the page. The reply is a list of paths (files) or one path (folder), or
// null when the user cancels. They return at once; the page's Promise waits for the answer.
void open_files_dialog(GtkWindow* parent, std::unique_ptr<PendingReply> reply);
void open_folder_dialog(GtkWindow* parent, std::unique_ptr<PendingReply> reply);

}  // namespace skyloom::app
