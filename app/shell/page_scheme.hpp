#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace skyloom::app {

// The page is served from the GResource bundle linked into the program under this scheme;
// nothing is read from disk.
inline constexpr const char* page_scheme = "skyloom";
inline constexpr const char* page_start_uri = "skyloom://app/index.html";

// Serves every request of the scheme from the bundle; unknown paths answer 404.
void register_page_scheme(WebKitWebContext* context);

// True only for the app's own pages: the navigation lock lets nothing else in.
[[nodiscard]] bool is_page_uri(std::string_view uri);

// The content type the page files are served with, by file name extension.
[[nodiscard]] const char* content_type_for(std::string_view path);

}  // namespace skyloom::app
