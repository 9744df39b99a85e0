/*
 * Maps each page command name to a function that reads its arguments, calls the engine or a
 * helper, and returns JSON or an error. dispatch scans the fixed table in order and runs the first
 * entry whose name matches; a name that matches nothing fails as Invalid. Both log functions flush
 * after each write, so their lines appear at once even when the output is piped.
 */
#include "commands/dispatcher.hpp"

#include <array>
#include <iostream>
#include <string_view>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/files.hpp"

namespace skyloom::app {

using nlohmann::json;

void log_to_stdout(std::string_view text) {
  std::cout << text << std::flush;
}

void log_to_stderr(std::string_view text) {
  std::cerr << text << std::flush;
}

namespace {

using Command = Result<json> (*)(const json& args, const CommandContext& context);

// Returns null as soon as the engine has the request; the transfer's progress reaches the window
// through the UI bridge made here, not through this reply.
Result<json> start_async(const json& args, const CommandContext& context) {
  auto request = read_transfer_request(args);
  if (!request)
    return tl::unexpected(request.error());
  context.engine.start(std::move(*request), context.make_ui());
  return json(nullptr);
}

Result<json> cancel(const json& /*args*/, const CommandContext& context) {
  return json(cancel_reply(context.engine.cancel(context.emit_enable_ui, log_to_stdout)));
}

Result<json> expand(const json& args, const CommandContext& /*context*/) {
  return Arguments("expand_files", args).string_list("paths").map([](const auto& paths) {
    return json(expand_files(paths));
  });
}

Result<json> directory(const json& args, const CommandContext& /*context*/) {
  return Arguments("is_dir", args).string("path").map([](const auto& path) {
    return json(is_dir(path));
  });
}

Result<json> wifi_interfaces(const json& /*args*/, const CommandContext& /*context*/) {
  json list = json::array();
  // A failure to list the interfaces yields an empty array, not an error.
  if (auto found = skyloom::wifi_interfaces()) {
    for (const WiFiInterface& interface : *found)
      list.push_back(to_json_value(interface));
  }
  return list;
}

Result<json> password(const json& /*args*/, const CommandContext& /*context*/) {
  auto generated = generate_password();
  SKYLOOM_RETURN_IF_ERROR(generated);
  return json(std::move(*generated));
}

// What would stop the transfer the page is about to start, each finding as the line to show.
Result<json> check_machine(const json& args, const CommandContext& /*context*/) {
  return read_preflight_question(args).map([](const PreflightQuestion& question) {
    json findings = json::array();
    // Each finding becomes {"severity": …, "line": …}, in the order preflight returns them.
    for (const Finding& finding : preflight(question)) {
      findings.push_back(
          {{"severity", severity_name(finding.severity)}, {"line", finding_line(finding)}});
    }
    return findings;
  });
}

// The array size, 7, must equal the number of entries listed below.
constexpr std::array<std::pair<std::string_view, Command>, 7> commands{{
    {"start_async", start_async},
    {"cancel_transfer", cancel},
    {"expand_files", expand},
    {"is_dir", directory},
    {"get_wifi_interfaces", wifi_interfaces},
    {"generate_password", password},
    {"preflight", check_machine},
}};

}  // namespace

Result<json> dispatch(std::string_view name, const json& args, const CommandContext& context) {
  for (const auto& [command_name, command] : commands) {
    if (command_name == name)
      return command(args, context);
  }
  // Example: "foo" fails with "command foo not found".
  return fail("command " + std::string(name) + " not found", ErrorKind::Invalid);
}

}  // namespace skyloom::app
