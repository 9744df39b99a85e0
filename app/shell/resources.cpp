#include "shell/resources.hpp"

#include <string>

extern "C" void skyloom_bundle_register_resource(void);

namespace skyloom::app {

void register_bundle() {
  skyloom_bundle_register_resource();
}

namespace {

GBytes* lookup(const std::string& resource) {
  return g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace

GBytes* page_file(std::string_view path) {
  // The bundle never normalises names; refusing dot segments keeps one name per file.
  if (!path.starts_with('/') || path.find("/.") != std::string_view::npos)
    return nullptr;
  return lookup("/skyloom/page" + std::string(path));
}

GBytes* bridge_script() {
  return lookup("/skyloom/shell/bridge.js");
}

}  // namespace skyloom::app
