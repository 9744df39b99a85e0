/*
 * Turns the words after the program name into checked Options, a help or version request, or a
 * refusal. parse_arguments reads the command from the first word, then a Scanner walks the rest.
 * The Scanner writes flags and plain-text values straight into Options, and holds --peer, --port,
 * --wait and --protocol as text in Texts. After the scan, a fixed chain of checks converts those
 * texts and cross-checks the options. Each check runs only if the one before passed, so the first
 * refusal met is the one returned.
 */
#include "arguments.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <asio/ip/address_v4.hpp>

#include "suggestion.hpp"

namespace skyloom::cli {
namespace {

// The options that take a value, each given at most once.
struct ValueOption {
  std::string_view name;
  // A pointer to a member of Options, so one loop can set whichever field matches the name.
  std::optional<std::string> Options::*field;
};

// Values that need conversion, or that depend on other options, go through Texts in scan_option
// instead of this table.
constexpr ValueOption value_options[] = {
    {"--interface", &Options::interface},
    {"--password", &Options::password},
    {"--connect", &Options::connect},
};

// The options that take no value, each given at most once.
struct FlagOption {
  std::string_view name;
  bool Options::*field;
};

constexpr FlagOption flag_options[] = {
    {"--listen", &Options::listen},
    {"--json", &Options::json},
    {"--quiet", &Options::quiet},
};

// " (did you mean X?)" when the word looks like a slip for one of the candidates.
std::string did_you_mean(std::string_view word, std::span<const std::string_view> candidates,
                         std::string_view quote = "") {
  const auto match = closest_match(word, candidates);
  // With no match the result is empty, so callers can append it unconditionally.
  if (!match)
    return {};
  // With quote "'" and match "send", this gives "; did you mean 'send'?".
  return "; did you mean " + std::string(quote) + std::string(*match) + std::string(quote) + "?";
}

// Option values read as text first and checked once every word is scanned.
struct Texts {
  // Kept as text so their checks can depend on options that come later, as in "--port 9000
  // --listen".
  std::optional<std::string> peer;
  std::optional<std::string> port;
  std::optional<std::string> wait;
  std::optional<std::string> protocol;
};

// Scans the words after the command: fills the options and collects the operands.
class Scanner {
 public:
  explicit Scanner(std::span<const std::string> words) : words_(words) {}

  // Refuses the first word it cannot understand. Help wins over errors that come later, so
  // "skyloom-cli send --help" shows the manual.
  Checked<void> scan(Options& options, Texts& texts, std::optional<HelpRequest>& help) {
    bool only_operands = false;
    // index_ is a member so that scan_option can step past the value word it consumes.
    for (index_ = 0; index_ < words_.size(); ++index_) {
      const std::string& word = words_[index_];
      // A lone "-" is an operand, and so is every word after "--", even one that starts with "-".
      if (only_operands || word == "-" || !word.starts_with("-")) {
        options.operands.push_back(word);
        continue;
      }
      if (word == "--") {
        only_operands = true;
        continue;
      }
      if (word == "-h" || word == "--help") {
        // -h asks for the short usage (manual false), --help for the manual.
        help = HelpRequest{word == "--help"};
        return {};
      }
      if (auto scanned = scan_option(word, options, texts); !scanned)
        return scanned;
    }
    return {};
  }

 private:
  Checked<void> scan_option(const std::string& word, Options& options, Texts& texts) {
    // "--port=9000" splits into "--port" and "9000". "--port=" gives an empty inline value, which
    // still counts as given.
    const auto equals = word.find('=');
    const std::string name = word.substr(0, equals);
    std::optional<std::string> inline_value;
    if (equals != std::string::npos)
      inline_value = word.substr(equals + 1);

    for (const auto& flag : flag_options) {
      if (name != flag.name)
        continue;
      // "--json=1" is refused rather than read as true.
      if (inline_value)
        return refused("option " + name + " takes no value");
      if (options.*flag.field)
        return refused("option " + name + " given twice");
      options.*flag.field = true;
      return {};
    }
    // The ifs and the table loop below each point target at the slot for this name; an unknown
    // name leaves it null.
    std::optional<std::string>* target = nullptr;
    if (name == "--peer")
      target = &texts.peer;
    if (name == "--port")
      target = &texts.port;
    if (name == "--wait")
      target = &texts.wait;
    if (name == "--protocol")
      target = &texts.protocol;
    for (const auto& option : value_options) {
      if (name == option.name)
        target = &(options.*option.field);
    }
    if (target == nullptr)
      return refused("unknown option " + name + did_you_mean(name, option_names));
    // A repeated value option is refused even when both values are equal.
    if (target->has_value())
      return refused("option " + name + " given twice");
    // Without "=", the next word is taken as the value even if it starts with "-", so "--password
    // --json" sets the password to "--json".
    if (inline_value) {
      *target = std::move(*inline_value);
    } else if (index_ + 1 < words_.size()) {
      *target = words_[++index_];
    } else {
      return refused("option " + name + " needs a value");
    }
    return {};
  }

  std::span<const std::string> words_;
  std::size_t index_ = 0;
};

// "android, ios, linux, mac, windows"
std::string peer_list() {
  std::string list;
  for (const std::string_view name : peer_names) {
    if (!list.empty())
      list += ", ";
    list += name;
  }
  return list;
}

// Consumes the peer text. Without --peer, only --listen, --connect or doctor are accepted; they
// store Peer::Linux.
Checked<void> check_peer(std::optional<std::string> peer, Options& options) {
  const bool direct = options.listen || options.connect;
  if (!peer) {
    if (!direct && options.command != Command::Doctor)
      return refused("--peer is required (one of " + peer_list() + ")");
    // Two machines on one network: the only case that needs no hotspot.
    options.peer = Peer::Linux;
    return {};
  }
  // An unknown peer text lists every accepted name, plus a quoted suggestion when one is close.
  const auto parsed = parse_peer(*peer);
  if (!parsed) {
    return refused("unknown peer '" + *peer + "' (one of " + peer_list() +
                   did_you_mean(*peer, peer_names, "'") + ")");
  }
  options.peer = *parsed;
  return {};
}

Checked<void> check_direct(const Options& options) {
  if (options.listen && options.connect)
    return refused("--listen and --connect exclude each other");
  // Direct connections make no hotspot, so naming a WiFi interface is refused rather than ignored.
  if ((options.listen || options.connect) && options.interface) {
    return refused(
        "--interface has no use with --listen or --connect: no hotspot is made or joined");
  }
  if (options.connect) {
    std::error_code ec;
    // Skyloom hosts listen on IPv4 only, so only an IPv4 address can reach one.
    (void)asio::ip::make_address_v4(*options.connect, ec);
    if (ec)
      return refused("--connect needs an IPv4 address, not '" + *options.connect + "'");
  }
  return {};
}

// A whole decimal number within [low, high], or nothing.
std::optional<unsigned long> whole_number(const std::string& text, unsigned long low,
                                          unsigned long high) {
  unsigned long value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no sign or spaces for an unsigned type. Overflow sets ec, and stop before end
  // rejects trailing text such as "80x". "0080" reads as 80.
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || stop != end || value < low || value > high)
    return std::nullopt;
  return value;
}

Checked<void> check_port_and_wait(const Texts& texts, Options& options) {
  if (texts.port) {
    // Doctor may take --port alone, since it checks hosting on that port.
    if (!options.listen && !options.connect && options.command != Command::Doctor) {
      return refused("--port needs --listen or --connect: a hotspot's peer is always on port " +
                     std::to_string(protocol_port));
    }
    const auto port = whole_number(*texts.port, 1, 65535);
    if (!port)
      return refused("--port needs a number from 1 to 65535, not '" + *texts.port + "'");
    // The range check has already bounded the value to 65535, so it fits the 16-bit field.
    options.port = static_cast<std::uint16_t>(*port);
  }
  if (texts.wait) {
    if (!options.connect)
      return refused("--wait needs --connect: only the connecting side waits for its peer");
    // From 0 to 86400 seconds, one day.
    const auto seconds = whole_number(*texts.wait, 0, 24 * 3600);
    if (!seconds)
      return refused("--wait needs a number of seconds (0 tries once), not '" + *texts.wait + "'");
    options.wait = std::chrono::seconds(*seconds);
  }
  return {};
}

// Only version 8 can be asked for: the stream protocol is what Skyloom offers anyway.
Checked<void> check_protocol(const Texts& texts, Options& options) {
  if (!texts.protocol)
    return {};
  // Doctor refuses --protocol, with the same message as its other refusals.
  if (options.command == Command::Doctor)
    return refused("doctor takes only --interface, --port, --json and a folder");
  if (*texts.protocol != "8") {
    return refused("--protocol takes only 8 (version 8 even toward another Skyloom), not '" +
                   *texts.protocol + "'");
  }
  options.version8 = true;
  return {};
}

Checked<void> check_operands(const Options& options) {
  if (options.command == Command::Doctor) {
    // Doctor refuses these options, but accepts --interface, --port and --json.
    if (options.listen || options.connect || options.password || options.quiet)
      return refused("doctor takes only --interface, --port, --json and a folder");
    if (options.operands.size() > 1)
      return refused("doctor takes at most one folder");
  }
  if (options.command == Command::Send && options.operands.empty()) {
    return refused("send needs at least one file or folder");
  }
  if (options.command == Command::Receive && options.operands.size() > 1) {
    return refused("receive takes at most one folder");
  }
  // Counted in code points, so seven "ä" are 14 bytes yet still refused.
  if (options.password && count_characters(*options.password) < minimum_password_length) {
    return refused("the password must have at least 8 characters");
  }
  // "--interface=" yields an empty name, caught here.
  if (options.interface && options.interface->empty())
    return refused("--interface needs a name");
  return {};
}

}  // namespace

std::size_t count_characters(std::string_view utf8) {
  // Every byte that does not continue a sequence starts a character.
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    // In UTF-8 a continuation byte has the form 10xxxxxx. "é" is 0xC3 0xA9, so it counts as one.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Help, version and the command are recognized only as the first word. A later "--version" reaches
// the Scanner, which refuses it as unknown.
ParsedArguments parse_arguments(std::span<const std::string> arguments) {
  if (arguments.empty())
    return Refusal{"a command is needed: send or receive"};
  const std::string& first = arguments.front();
  if (first == "-h")
    return HelpRequest{false};
  if (first == "--help" || first == "help")
    return HelpRequest{true};
  if (first == "--version")
    return VersionRequest{};

  Options options;
  if (first == "send") {
    options.command = Command::Send;
  } else if (first == "receive") {
    options.command = Command::Receive;
  } else if (first == "doctor") {
    options.command = Command::Doctor;
  } else {
    return Refusal{"unknown command '" + first + "' (send, receive or doctor" +
                   did_you_mean(first, command_names, "'") + ")"};
  }

  Texts texts;
  std::optional<HelpRequest> help;
  Scanner scanner(arguments.subspan(1));
  auto checked = scanner.scan(options, texts, help);
  // A help request ends the parse before any check, so a bad value after it is never reported.
  if (help)
    return *help;
  // Checked here because check_peer would otherwise accept a --peer given to doctor.
  if (checked && options.command == Command::Doctor && texts.peer)
    checked = refused("doctor takes only --interface, --port, --json and a folder");
  if (checked)
    checked = check_peer(std::move(texts.peer), options);
  if (checked)
    checked = check_direct(options);
  if (checked)
    checked = check_port_and_wait(texts, options);
  if (checked)
    checked = check_protocol(texts, options);
  if (checked)
    checked = check_operands(options);
  // Carries the refusal of the first check that failed.
  if (!checked)
    return std::move(checked.error());
  return options;
}

}  // namespace skyloom::cli
