#pragma once

#include <string_view>

#include <gio/gio.h>

namespace skyloom::app {

// Makes the bundle linked into the program visible to GResource lookups. Call once at start.
void register_bundle();

// A page file from the bundle linked into the program ("/index.html", "/deps/qrcode.js", ...),
// or null when there is no such file. The caller owns the reference.
[[nodiscard]] GBytes* page_file(std::string_view path);

// The script that connects every page to the program, run before the page's own scripts.
[[nodiscard]] GBytes* bridge_script();

// Bundle paths of files the window itself uses.
inline constexpr const char* logo_resource = "/skyloom/page/assets/icon1024.png";

}  // namespace skyloom::app
