#include "shell/events.hpp"

#include <cstddef>
#include <utility>

namespace skyloom::app {

namespace {

using Clock = std::chrono::steady_clock;

// At most one batch per this interval: a burst then reaches the page in a few large script
// calls rather than thousands of small ones, while a lone event still goes out at once.
constexpr auto batch_interval = std::chrono::milliseconds(8);

// Runs the page's listeners with each payload as a JSON value: the texts travel as one call
// argument, so no message text can ever be read as script.
constexpr const char* deliver_body =
    "const deliver = window.__skyloomDeliver;\n"
    "if (typeof deliver === 'function')\n"
    "  for (const [name, payload] of JSON.parse(events)) deliver(name, payload);";

// A batch that has grown past this size is closed and a new one begun: the page handles each
// batch as one task, and a smaller task lets its own timers and drawing run in between.
constexpr std::size_t batch_bytes = 64 * 1024;

void call_page(WebKitWebView* view, const std::string& events) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "events", "s", events.c_str());
  webkit_web_view_call_async_javascript_function(view, deliver_body, -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

gboolean deliver_queued(gpointer data) {
  PageLink& page = **static_cast<std::shared_ptr<PageLink>*>(data);
  std::vector<std::string> batches;
  {
    const std::lock_guard lock(page.queue_mutex);
    batches.swap(page.queued);
    page.delivery_scheduled = false;
    page.last_delivery = Clock::now();
  }
  if (page.view == nullptr)
    return G_SOURCE_REMOVE;
  for (std::string& events : batches) {
    events.insert(events.begin(), '[');
    events.push_back(']');
    call_page(page.view, events);
  }
  return G_SOURCE_REMOVE;
}

// Called with the queue's lock held.
void schedule_delivery(const std::shared_ptr<PageLink>& page) {
  const auto since = Clock::now() - page->last_delivery;
  const auto wait = since >= batch_interval
                        ? std::chrono::milliseconds(0)
                        : std::chrono::ceil<std::chrono::milliseconds>(batch_interval - since);
  // Always queued, also from the main thread: a direct call there could overtake events that
  // workers queued earlier, and the page relies on emission order.
  GSource* source = g_timeout_source_new(static_cast<guint>(wait.count()));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source, deliver_queued, new std::shared_ptr<PageLink>(page),
      [](gpointer data) { delete static_cast<std::shared_ptr<PageLink>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  page->delivery_scheduled = true;
}

void forget_view(GtkWidget* /*view*/, gpointer data) {
  static_cast<PageLink*>(data)->view = nullptr;
}

}  // namespace

std::shared_ptr<PageLink> link_page(WebKitWebView* view) {
  auto page = std::make_shared<PageLink>();
  page->view = view;
  g_signal_connect(view, "destroy", G_CALLBACK(forget_view), page.get());
  return page;
}

void emit_event(const std::shared_ptr<PageLink>& page, std::string name,
                const nlohmann::json& payload) {
  // Serialised before the lock is taken: workers only hold it to append.
  std::string element = nlohmann::json::array({std::move(name), payload})
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::lock_guard lock(page->queue_mutex);
  if (page->queued.empty() || page->queued.back().size() >= batch_bytes) {
    page->queued.push_back(std::move(element));
  } else {
    page->queued.back().push_back(',');
    page->queued.back() += element;
  }
  if (!page->delivery_scheduled)
    schedule_delivery(page);
}

}  // namespace skyloom::app
