/*
 * Keeps a reference to a page's script reply and its JavaScript context until the call is
 * answered. Resolve and reject each answer only while reply_ is set, then clear it, so later calls
 * and the destructor do nothing.
 */
#include "shell/reply.hpp"

#include <string>

namespace skyloom::app {

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  // A reply never answered is rejected here, so the page's Promise always settles.
  reject("no answer");
  g_object_unref(context_);
}

void PendingReply::resolve(const nlohmann::json& value) {
  if (reply_ == nullptr)
    return;
  // The value crosses as JSON text rebuilt in the page's context. Invalid UTF-8 is replaced rather
  // than thrown.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  JSCValue* result = jsc_value_new_from_json(context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, result);
  g_object_unref(result);
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

void PendingReply::reject(std::string_view message) {
  if (reply_ == nullptr)
    return;
  webkit_script_message_reply_return_error_message(reply_, std::string(message).c_str());
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

}  // namespace skyloom::app
