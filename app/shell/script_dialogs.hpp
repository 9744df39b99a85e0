#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace skyloom::app {

// Shows the page's message boxes, confirmations and prompts as the program's own dialogs, titled
// with its name and kept above `parent`, with the page's text and the answers the page expects.
void show_script_dialogs(WebKitWebView* view, GtkWindow* parent);

}  // namespace skyloom::app
