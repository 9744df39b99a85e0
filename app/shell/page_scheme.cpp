/*
 * Serves the app's page files under the custom scheme. register_page_scheme hooks serve into the
 * web context and marks the scheme secure. serve looks the request path up in the bundle and
 * answers with its bytes and a type chosen by extension, or with a plain-text 404. is_page_uri
 * accepts only addresses that start with the page origin.
 */
#include "shell/page_scheme.hpp"

#include <array>
#include <string>
#include <utility>

#include "shell/resources.hpp"

namespace skyloom::app {

namespace {

constexpr std::string_view page_origin = "skyloom://app/";

// The type is set both on the response and as a header.
void answer(WebKitURISchemeRequest* request, GBytes* bytes, int status, const char* reason,
            const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream's length is the whole byte buffer, so the page always receives the complete file.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type);
  // Also as a header, so that the page's own requests see the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are released here.
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer /*user_data*/) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  // page_file answers null for unknown paths and for paths with dot segments. The returned
  // reference is the caller's, so it is released after answering.
  if (GBytes* file = page_file(path)) {
    answer(request, file, 200, "OK", content_type_for(path));
    g_bytes_unref(file);
    return;
  }
  static constexpr std::string_view not_found = "Not Found";
  // Static bytes point at the constant without copying it, which is valid for the program's
  // lifetime.
  GBytes* body = g_bytes_new_static(not_found.data(), not_found.size());
  answer(request, body, 404, "Not Found", "text/plain; charset=utf-8");
  g_bytes_unref(body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, page_scheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
}

bool is_page_uri(std::string_view uri) {
  return uri.starts_with(page_origin);
}

const char* content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 8> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The first matching suffix wins: "/app.js" gets JavaScript, "/data.json" gets JSON, and a name
  // with no listed extension falls through to octet-stream.
  for (const auto& [extension, type] : types) {
    if (path.ends_with(extension))
      return type;
  }
  return "application/octet-stream";
}

}  // namespace skyloom::app
