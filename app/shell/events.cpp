#include "shell/events.hpp"

#include <utility>

namespace skyloom::app {

namespace {

struct Event {
  std::shared_ptr<PageLink> page;
  std::string name;
  std::string payload;  // JSON text, parsed by the page, never pasted into script
};

// Runs the page's listeners with the payload as a JSON value: the texts travel as call
// arguments, so no message text can ever be read as script.
constexpr const char* deliver_body =
    "const deliver = window.__skyloomDeliver;\n"
    "if (typeof deliver === 'function') deliver(name, JSON.parse(payload));";

gboolean deliver(gpointer data) {
  const auto* event = static_cast<const Event*>(data);
  WebKitWebView* view = event->page->view;
  if (view == nullptr)
    return G_SOURCE_REMOVE;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", event->name.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", event->payload.c_str());
  webkit_web_view_call_async_javascript_function(view, deliver_body, -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void forget_view(GtkWidget* /*view*/, gpointer data) {
  static_cast<PageLink*>(data)->view = nullptr;
}

}  // namespace

std::shared_ptr<PageLink> link_page(WebKitWebView* view) {
  auto page = std::make_shared<PageLink>(PageLink{view});
  g_signal_connect(view, "destroy", G_CALLBACK(forget_view), page.get());
  return page;
}

void emit_event(const std::shared_ptr<PageLink>& page, std::string name,
                const nlohmann::json& payload) {
  auto* event = new Event{page, std::move(name),
                          payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  // Always queued, also from the main thread: a direct call there could overtake events that
  // workers queued earlier, and the page relies on emission order.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, deliver, event,
                        [](gpointer data) { delete static_cast<Event*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace skyloom::app
