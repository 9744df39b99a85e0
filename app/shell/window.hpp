#pragma once

#include "shell/bridge.hpp"

namespace skyloom::app {

struct WindowOptions {
  // Set only when a WebDriver session launches the program (--automation): the view is then
  // built for automation and handed to the session.
  bool automation = false;
};

// Opens the program's one window, showing the page from the bundle. Closing it quits the
// main loop.
void open_main_window(const WindowOptions& options, CommandHandler commands);

}  // namespace skyloom::app
