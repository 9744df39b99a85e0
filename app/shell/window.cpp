/*
 * Builds the program's one GTK window around a WebKit view and wires it up. A context that keeps
 * no site data on disk gets the page scheme, a content manager carries the bridge, and the view
 * takes drops, navigation limited to the app's own pages and, unless under automation, the
 * program's own script dialogs. With automation on, the context allows it and every session is
 * handed the existing view. The page closing itself destroys the window, whose destroy handler
 * quits the main loop.
 */
#include "shell/window.hpp"

#include <cstdio>
#include <utility>

#include "shell/app_info.hpp"
#include "shell/desktop.hpp"
#include "shell/drops.hpp"
#include "shell/page_scheme.hpp"
#include "shell/resources.hpp"
#include "shell/script_dialogs.hpp"

namespace skyloom::app {

namespace {

constexpr int window_width = 600;
constexpr int window_height = 800;
constexpr int icon_size = 32;

// Other decision types, such as responses, return FALSE and keep WebKit's default handling.
gboolean lock_navigation(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer /*data*/) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A new window is never opened, not even for the app's own pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
      !is_page_uri(uri)) {
    // Ignoring the decision and returning TRUE blocks the load. A page URI on a plain navigation
    // falls through to FALSE, which lets it proceed.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void set_icon(GtkWindow* window) {
  GError* error = nullptr;
  // The logo is scaled to exactly 32 by 32, without keeping its aspect ratio. On failure the
  // window simply has no icon of its own.
  GdkPixbuf* scaled =
      gdk_pixbuf_new_from_resource_at_scale(logo_resource, icon_size, icon_size, FALSE, &error);
  if (scaled == nullptr) {
    std::fprintf(stderr, "window icon: %s\n", error->message);
    g_error_free(error);
    return;
  }
  // With FALSE, this only adds an alpha channel and makes no colour transparent. It returns a new
  // pixbuf, so both it and the scaled one are released.
  GdkPixbuf* icon = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  g_object_unref(scaled);
}

WebKitWebContext* make_context(const WindowOptions& options) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  register_page_scheme(context);
  if (options.automation)
    webkit_web_context_set_automation_allowed(context, TRUE);
  return context;
}

WebKitWebView* make_view(WebKitWebContext* context, WebKitUserContentManager* manager,
                         const WindowOptions& options) {
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", manager,
                                      "is-controlled-by-automation", options.automation, nullptr));
}

// No new view is created: each session's request for one gets the main window's view.
WebKitWebView* give_view_to_session(WebKitAutomationSession* /*session*/, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                           gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app_id);
  webkit_application_info_set_version(info, app_version_major, app_version_minor,
                                      app_version_micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(give_view_to_session), view);
}

// Runs when the page asks to close itself, for example through window.close(). The destroy handler
// then quits the main loop, as closing the window would.
void close_window(WebKitWebView* /*view*/, gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace

void open_main_window(const WindowOptions& options, CommandHandler commands) {
  g_set_application_name(app_name);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), app_name);
  gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
  set_icon(GTK_WINDOW(window));
  adopt_window(GTK_WINDOW(window));
  // Quitting the loop lets run_shell carry on to its closing work.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebContext* context = make_context(options);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitWebView* view = make_view(context, manager, options);
  // The same page link goes to the bridge and to the drop handling.
  std::shared_ptr<PageLink> page = link_page(view);
  connect_bridge(manager, GTK_WINDOW(window), page, std::move(commands));
  connect_drops(view, page);
  g_signal_connect(view, "decide-policy", G_CALLBACK(lock_navigation), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(close_window), window);
  // A WebDriver session reads the text of the program's own dialogs but cannot answer them:
  // under automation the page's dialogs stay WebKit's, which the session answers.
  if (!options.automation)
    show_script_dialogs(view, GTK_WINDOW(window));
  if (options.automation) {
    // The view is passed along so that on_automation_started can give it to the session.
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  // The view took its own reference to the manager when it was built, so this one is no longer
  // needed.
  g_object_unref(manager);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, page_start_uri);
  gtk_widget_show_all(window);
}

}  // namespace skyloom::app
