/*
 * Reads the page's JSON arguments into typed values for the engine, failing with an Invalid error
 * whose text names the command and the key. Each getter first calls find, which answers null for
 * an absent key or for an argument value that is not an object. A required getter then fails
 * through missing, and a value of the wrong type fails through invalid with a wrong_type
 * description. read_preflight_question and read_transfer_request chain these getters, stop at the
 * first failure and return its error unchanged.
 */
#include "commands/arguments.hpp"

#include <utility>

namespace skyloom::app {

using nlohmann::json;

// An argument value that is not an object, such as [] or a string, makes every key absent:
// required getters report it as missing, and optional ones give no value.
const json* Arguments::find(std::string_view key) const {
  if (!object_.is_object())
    return nullptr;
  const auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

// Example: key "peer" for command "start_async" gives "invalid args `peer` for command
// `start_async`: command start_async missing required key peer".
tl::unexpected<Error> Arguments::missing(std::string_view key) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                  "`: command " + std::string(command_) + " missing required key " +
                  std::string(key),
              ErrorKind::Invalid);
}

tl::unexpected<Error> Arguments::invalid(std::string_view key, std::string_view why) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                  "`: " + std::string(why),
              ErrorKind::Invalid);
}

// Names the JSON type found: 5 where a string was wanted gives "invalid type: number, expected a
// string".
static std::string wrong_type(const json& value, std::string_view expected) {
  return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected);
}

Result<std::string> Arguments::string(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr)
    return missing(key);
  if (!value->is_string())
    return invalid(key, wrong_type(*value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> Arguments::optional_string(std::string_view key) const {
  const json* value = find(key);
  // A null counts as absent here, whereas string() treats a null as present and of the wrong type.
  if (value == nullptr || value->is_null())
    return std::optional<std::string>{};
  if (!value->is_string())
    return invalid(key, wrong_type(*value, "a string or null"));
  return std::optional<std::string>{value->get<std::string>()};
}

Result<std::vector<std::string>> Arguments::string_list(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr)
    return missing(key);
  if (!value->is_array())
    return invalid(key, wrong_type(*value, "an array of strings"));
  std::vector<std::string> list;
  list.reserve(value->size());
  // The first element that is not a string fails the whole list, so ["a", 1] yields no partial
  // list.
  for (const json& element : *value) {
    if (!element.is_string())
      return invalid(key, wrong_type(element, "a string element"));
    list.push_back(element.get<std::string>());
  }
  return list;
}

Result<std::optional<std::vector<std::string>>> Arguments::optional_string_list(
    std::string_view key) const {
  const json* value = find(key);
  // Null must be caught here, because string_list would report an absent key as missing and a null
  // as the wrong type.
  if (value == nullptr || value->is_null())
    return std::optional<std::vector<std::string>>{};
  return string_list(key).map([](auto list) { return std::optional{std::move(list)}; });
}

Result<WiFiInterface> Arguments::interface(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr)
    return missing(key);
  // The interface reader's own text (wrong type, wrong length or a non-string element) becomes the
  // reason, after the command and the key.
  auto read = wifi_interface_from_json(*value);
  if (!read)
    return invalid(key, read.error().message);
  return read;
}

Result<bool> Arguments::boolean(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr)
    return missing(key);
  if (!value->is_boolean())
    return invalid(key, wrong_type(*value, "true or false"));
  return value->get<bool>();
}

Result<PreflightQuestion> read_preflight_question(const json& args) {
  const Arguments read("preflight", args);
  PreflightQuestion question;
  auto interface = read.interface("interface");
  if (!interface)
    return tl::unexpected(interface.error());
  // Only the interface's name goes into the question; its second string is checked but dropped.
  question.interface = interface->name;
  auto hosting = read.boolean("hosting");
  if (!hosting)
    return tl::unexpected(hosting.error());
  question.hosting = *hosting;
  auto folder = read.optional_string("receiveDir");
  if (!folder)
    return tl::unexpected(folder.error());
  if (*folder)
    question.receive_folder = **folder;
  return question;
}

Result<TransferRequest> read_transfer_request(const json& args) {
  const Arguments read("start_async", args);
  TransferRequest request;
  // Every argument is read and type-checked before any value is judged, so a mistyped key is
  // reported ahead of a bad protocol, peer or mode.
  auto mode = read.string("mode");
  if (!mode)
    return tl::unexpected(mode.error());
  auto peer = read.string("peer");
  if (!peer)
    return tl::unexpected(peer.error());
  auto password = read.string("password");
  if (!password)
    return tl::unexpected(password.error());
  auto ssid = read.optional_string("ssid");
  if (!ssid)
    return tl::unexpected(ssid.error());
  auto interface = read.interface("interface");
  if (!interface)
    return tl::unexpected(interface.error());
  auto file_list = read.optional_string_list("fileList");
  if (!file_list)
    return tl::unexpected(file_list.error());
  auto receive_dir = read.optional_string("receiveDir");
  if (!receive_dir)
    return tl::unexpected(receive_dir.error());
  // Absent, the engine offers the stream protocol to a Linux peer; "8" keeps to version 8, for
  // the page's tests (as skyloom-cli --protocol 8).
  auto protocol = read.optional_string("protocol");
  if (!protocol)
    return tl::unexpected(protocol.error());
  // Any other string is refused: "9" gives the reason only "8" is known, not "9". Absent or null
  // falls through to Protocol::Best.
  if (*protocol && **protocol != "8")
    return read.invalid("protocol", "only \"8\" is known, not \"" + **protocol + "\"");
  request.protocol = *protocol ? Protocol::Version8 : Protocol::Best;
  // The page's texts become the engine's values here; what the engine cannot use is refused
  // now, rather than stopping the transfer once it runs.
  auto parsed_peer = parse_peer(*peer);
  if (!parsed_peer)
    return tl::unexpected(parsed_peer.error());
  // The mode text is parsed together with the optional file list and receive folder. A failure is
  // returned as parse_mode gave it, without being wrapped by invalid.
  auto parsed_mode = parse_mode(*mode, *file_list, *receive_dir);
  if (!parsed_mode)
    return tl::unexpected(parsed_mode.error());
  request.mode = std::move(*parsed_mode);
  request.peer = *parsed_peer;
  request.password = std::move(*password);
  request.ssid = std::move(*ssid);
  request.interface = std::move(*interface);
  return request;
}

}  // namespace skyloom::app
