#pragma once

#include <string_view>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

namespace skyloom::app {

// A page's pending call: resolves or rejects its Promise exactly once, also when answered
// later (an open dialog), and releases the reply either way.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void resolve(const nlohmann::json& value);
  void reject(std::string_view message);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace skyloom::app
