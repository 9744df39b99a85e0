#include "network/gateway.hpp"

#include <string_view>
#include <vector>

#include "utils/run_command.hpp"
#include "utils/utf8.hpp"

namespace skyloom::network {
namespace {

// The interface name comes from the page, so it reaches the shell as the positional parameter
// $1 and never as part of the script text: no name can change what the shell runs.
constexpr const char* kGatewayScript = R"(route -n | grep -- "$1" | grep UG | awk '{print $2}')";

// Unicode White_Space, as UTF-8 sequences.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leading_space(std::string_view text) {
  for (const auto space : kWhiteSpace) {
    if (text.starts_with(space))
      return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (const auto space : kWhiteSpace) {
    if (text.ends_with(space))
      return space.size();
  }
  return 0;
}

std::string trim(std::string_view text) {
  while (const auto n = leading_space(text))
    text.remove_prefix(n);
  while (const auto n = trailing_space(text))
    text.remove_suffix(n);
  return std::string(text);
}

}  // namespace

Result<std::string> find_gateway(const std::string& interface) {
  // An empty pattern would match every route and hand back another interface's gateway (the
  // home router, say). No name means no route is this interface's.
  if (interface.empty())
    return std::string{};
  // The word after the script becomes $0, the name the shell reports itself under.
  auto output =
      utils::run_command("sh", std::vector<std::string>{"-c", kGatewayScript, "sh", interface});
  SKYLOOM_RETURN_IF_ERROR(output);
  return trim(utils::from_utf8_lossy(output->stdout_bytes));
}

}  // namespace skyloom::network
