/*
 * Turns GTK's null-terminated URI list into local paths. A null list gives none, and URIs that
 * GLib cannot map to a file are skipped.
 */
#include "commands/uri_list.hpp"

#include <glib.h>

#include "skyloom/engine.hpp"

namespace skyloom::app {

std::vector<std::string> paths_from_uris(const char* const* uris) {
  std::vector<std::string> paths;
  for (; uris != nullptr && *uris != nullptr; ++uris) {
    gchar* path = g_filename_from_uri(*uris, nullptr, nullptr);
    if (path == nullptr)
      continue;
    paths.push_back(text_from_bytes(path));
    g_free(path);
  }
  return paths;
}

}  // namespace skyloom::app
