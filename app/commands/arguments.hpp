#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/types.hpp"
#include "commands/json_shapes.hpp"
#include "skyloom/engine.hpp"

namespace skyloom::app {

// Reads one command's argument object. Every failure names the command and the key, so a page
// author sees at once which call was wrong; keys nobody asks for are ignored.
class Arguments {
 public:
  Arguments(std::string_view command, const nlohmann::json& object)
      : command_(command), object_(object) {}

  [[nodiscard]] Result<std::string> string(std::string_view key) const;
  // Absent or null is no value.
  [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const;
  [[nodiscard]] Result<std::vector<std::string>> string_list(std::string_view key) const;
  // Absent or null is no list.
  [[nodiscard]] Result<std::optional<std::vector<std::string>>> optional_string_list(
      std::string_view key) const;
  [[nodiscard]] Result<WiFiInterface> interface(std::string_view key) const;
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  // A value of the right type that the command cannot use.
  [[nodiscard]] tl::unexpected<Error> invalid(std::string_view key, std::string_view why) const;

 private:
  [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
  [[nodiscard]] tl::unexpected<Error> missing(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& object_;
};

// The arguments of preflight: "interface" (a two-string array), "hosting" (true or false) and
// "receiveDir" (a string, or absent or null when sending).
[[nodiscard]] Result<PreflightQuestion> read_preflight_question(const nlohmann::json& args);

// The arguments of start_async, read in the order the page's table gives them.
[[nodiscard]] Result<TransferRequest> read_transfer_request(const nlohmann::json& args);

}  // namespace skyloom::app
