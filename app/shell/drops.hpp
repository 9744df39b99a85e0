#pragma once

#include <memory>

#include <webkit2/webkit2.h>

#include "shell/events.hpp"

namespace skyloom::app {

// The event that carries the dropped paths to the page.
inline constexpr const char* file_drop_event = "fileDrop";

// Files and folders dropped on the view reach the page as the file-drop event with their
// paths. The page's script cannot see dropped paths, so the shell reads the URI list itself;
// a drag that only passes over the window delivers nothing.
void connect_drops(WebKitWebView* view, std::shared_ptr<PageLink> page);

}  // namespace skyloom::app
