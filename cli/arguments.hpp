#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/types.hpp"
#include "base/version.hpp"
#include "refusal.hpp"

namespace skyloom::cli {

// doctor checks this machine for what would stop a transfer, and starts none.
enum class Command { Send, Receive, Doctor };

inline constexpr std::chrono::seconds default_connect_wait{30};

// What the user asked for on the command line, checked for everything that needs no disk or
// network: the peer is one of the five known texts, a given password is long enough, the
// direct-connection options do not contradict each other and a --connect address is an IP
// address literal.
struct Options {
  Command command = Command::Send;
  Peer peer = Peer::Linux;
  std::optional<std::string> interface;
  std::optional<std::string> password;
  std::vector<std::string> operands;  // send: the paths; receive: at most one folder
  bool listen = false;
  std::optional<std::string> connect;  // an IPv4 address literal
  std::uint16_t port = protocol_port;  // where --listen listens and --connect connects
  // How long --connect keeps trying while the other side does not listen yet.
  std::chrono::seconds wait = default_connect_wait;
  // --protocol 8: version 8 even toward another Skyloom, which would otherwise speak the stream
  // protocol.
  bool version8 = false;
  bool json = false;   // standard output: one JSON object per event
  bool quiet = false;  // standard output: the outcome only
};

// -h asks for the short usage, --help (or "help") for the whole manual.
struct HelpRequest {
  bool manual = true;
};
struct VersionRequest {};
// What the command line asks for, or why it cannot be done (a usage error, exit_usage).
using ParsedArguments = std::variant<Options, HelpRequest, VersionRequest, Refusal>;

// Reads the arguments that follow the program name. Options may come before or after the
// operands, as "--name VALUE" or "--name=VALUE"; "--" ends the options.
[[nodiscard]] ParsedArguments parse_arguments(std::span<const std::string> arguments);

// Passwords are counted in characters (code points), as the desktop program counts them.
inline constexpr std::size_t minimum_password_length = 8;
[[nodiscard]] std::size_t count_characters(std::string_view utf8);

// The peer texts that --peer accepts, in the order they are offered: the engine's names.
inline constexpr std::array<std::string_view, skyloom::peer_names.size()> peer_names = [] {
  std::array<std::string_view, skyloom::peer_names.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i)
    names[i] = skyloom::peer_names[i].first;
  return names;
}();

// Every option and command word skyloom-cli knows, offered as corrections of a typo.
inline constexpr std::string_view option_names[] = {
    "--peer", "--interface", "--password", "--listen", "--connect", "--port",
    "--wait", "--protocol",  "--json",     "--quiet",  "--help",    "--version"};
inline constexpr std::string_view command_names[] = {"send",   "receive",   "doctor",
                                                     "--help", "--version", "help"};

}  // namespace skyloom::cli
