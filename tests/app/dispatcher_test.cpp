/*
 * Tests the command dispatcher: each command's argument checks, exact name lookup, the JSON
 * answers of the file, password, Wi-Fi and preflight commands, and starting and cancelling
 * transfers. Every dispatch call takes a CommandContext built from an Engine, a getter for a
 * RecordingUI and a callback that counts enable events, so a test can check afterwards that
 * nothing reached the page. Argument objects are copies of valid_start changed one key at a time
 * by with and without. Network-facing commands run against FakeNetwork, whose set_devices and
 * set_routes give the text those commands read, and whose calls() records what was run.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"
#include "skyloom/engine.hpp"
#include "support/fake_network.hpp"
#include "support/recording_ui.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "utils/password.hpp"

namespace skyloom::app {
namespace {

using nlohmann::json;

// A start_async argument object that passes every rule; cases change one key at a time.
json valid_start() {
  // ssid and receiveDir are null here, so the passing object already shows that null is allowed
  // for those keys; interface is a pair of a name and a second string.
  return json{{"mode", "send"},
              {"peer", "linux"},
              {"password", "abcdefgh"},
              {"ssid", nullptr},
              {"interface", {"wlan0", ""}},
              {"fileList", {"/tmp/a"}},
              {"receiveDir", nullptr},
              {"window", {{"label", "main"}}}};
}

// Takes the object by value, so valid_start's result stays unchanged and calls can be nested, as
// with(with(valid_start(), "ssid", ...), "receiveDir", ...).
json with(json object, const std::string& key, json value) {
  object[key] = std::move(value);
  return object;
}

// Erasing a key that is absent leaves the copy as it was, so without can be stacked without
// checking.
json without(json object, const std::string& key) {
  object.erase(key);
  return object;
}

// A fresh fixture per test, so enable_events and the recorded UI events start empty in each.
class Dispatcher : public ::testing::Test {
 protected:
  Engine engine;
  std::shared_ptr<testing::RecordingUI> ui = std::make_shared<testing::RecordingUI>();
  int enable_events = 0;
  // Declared after engine, ui and enable_events, so those are built before the context whose
  // lambdas read them through this.
  CommandContext context{engine, [this] { return ui; }, [this] { ++enable_events; }};
};

// Every call here is rejected before a command runs, so no transfer is ever started.
TEST_F(Dispatcher, RejectsMissingOrMistypedArgumentsNamingCommandAndKey) {
  // key is the argument name the error must quote in backticks.
  struct Case {
    const char* command;
    json args;
    const char* key;
  };
  // Covers a missing key, a wrong type, null where a value is required, interface arrays of the
  // wrong length or element type, a non-object argument (reported as `mode`), and protocol values
  // other than "8" or null, including the number 8.
  const Case cases[] = {
      {"start_async", json::object(), "mode"},
      {"start_async", without(valid_start(), "mode"), "mode"},
      {"start_async", with(valid_start(), "mode", 1), "mode"},
      {"start_async", with(valid_start(), "mode", nullptr), "mode"},
      {"start_async", without(valid_start(), "peer"), "peer"},
      {"start_async", with(valid_start(), "peer", json::array()), "peer"},
      {"start_async", without(valid_start(), "password"), "password"},
      {"start_async", with(valid_start(), "password", nullptr), "password"},
      {"start_async", with(valid_start(), "ssid", 5), "ssid"},
      {"start_async", with(valid_start(), "ssid", json::array({"x"})), "ssid"},
      {"start_async", without(valid_start(), "interface"), "interface"},
      {"start_async", with(valid_start(), "interface", json::array({"wlan0"})), "interface"},
      {"start_async", with(valid_start(), "interface", {"wlan0", "", "x"}), "interface"},
      {"start_async", with(valid_start(), "interface", {"wlan0", 1}), "interface"},
      {"start_async", with(valid_start(), "interface", "wlan0"), "interface"},
      {"start_async", with(valid_start(), "interface", nullptr), "interface"},
      {"start_async", with(valid_start(), "fileList", "/tmp/a"), "fileList"},
      {"start_async", with(valid_start(), "fileList", {"/tmp/a", 2}), "fileList"},
      {"start_async", with(valid_start(), "receiveDir", 7), "receiveDir"},
      {"start_async", json::array({"send"}), "mode"},
      {"start_async", with(valid_start(), "protocol", "9"), "protocol"},
      {"start_async", with(valid_start(), "protocol", "stream"), "protocol"},
      {"start_async", with(valid_start(), "protocol", 8), "protocol"},
      {"expand_files", json::object(), "paths"},
      {"expand_files", json{{"paths", "/tmp"}}, "paths"},
      {"expand_files", json{{"paths", {"/tmp", nullptr}}}, "paths"},
      {"expand_files", json{{"paths", nullptr}}, "paths"},
      {"is_dir", json::object(), "path"},
      {"is_dir", json{{"path", 5}}, "path"},
      {"is_dir", json{{"path", nullptr}}, "path"},
      {"is_dir", nullptr, "path"},
      {"preflight", json{{"hosting", true}}, "interface"},
      {"preflight", json{{"interface", {"wlan0", ""}}}, "hosting"},
      {"preflight", json{{"interface", {"wlan0", ""}}, {"hosting", "yes"}}, "hosting"},
      {"preflight", json{{"interface", {"wlan0", ""}}, {"hosting", true}, {"receiveDir", 3}},
       "receiveDir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto result = dispatch(c.command, c.args, context);
    ASSERT_FALSE(result.has_value());
    // The message must name both the command and the key, e.g. "start_async" and "`mode`".
    EXPECT_NE(result.error().message.find(c.command), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find(std::string("`") + c.key + "`"), std::string::npos)
        << result.error().message;
  }
  // Nothing reached the page and the engine is idle, which shows each rejection happened before
  // the command ran.
  EXPECT_TRUE(ui->events().empty());
  EXPECT_EQ(enable_events, 0);
  EXPECT_FALSE(engine.running());
}

// Matching is exact: a different case, a trailing space, a prefix of a name or a prefixed name
// each fail, and the empty name gives "command  not found" with two spaces.
TEST_F(Dispatcher, UnknownNamesAreNotFound) {
  for (const char* name : {"Start_async", "IS_DIR", "", "is_dir ", "start", "shell:os_type"}) {
    auto result = dispatch(name, json::object(), context);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().message, std::string("command ") + name + " not found");
  }
}

// protocol defaults to Best; only "8" selects Version8, and null reads as if the key were missing.
TEST(TransferRequestArguments, OptionalsAndExtraKeys) {
  struct Case {
    json args;
    std::optional<std::string> ssid;
    std::vector<std::filesystem::path> files;
    Protocol protocol = Protocol::Best;
  };
  // The last case shows unknown keys are ignored and "window" is not checked, since 3 there still
  // reads.
  const Case cases[] = {
      {valid_start(), std::nullopt, {"/tmp/a"}},
      // The page's tests keep a transfer to version 8 toward another Skyloom.
      {with(valid_start(), "protocol", "8"), std::nullopt, {"/tmp/a"}, Protocol::Version8},
      {with(valid_start(), "protocol", nullptr), std::nullopt, {"/tmp/a"}},
      {without(without(valid_start(), "ssid"), "receiveDir"), std::nullopt, {"/tmp/a"}},
      // A folder given with a list to send is not used.
      {with(with(valid_start(), "ssid", "AndroidShare_1"), "receiveDir", "/home/u/Desktop"),
       "AndroidShare_1",
       {"/tmp/a"}},
      {with(valid_start(), "fileList", json::array()), std::nullopt, {}},
      {with(with(valid_start(), "unknown", {1, 2}), "window", 3), std::nullopt, {"/tmp/a"}},
  };
  // Whatever the case changes, mode, peer, password and interface must still read as in
  // valid_start.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto request = read_transfer_request(c.args);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    ASSERT_TRUE(std::holds_alternative<Send>(request->mode));
    EXPECT_EQ(std::get<Send>(request->mode).files, c.files);
    EXPECT_EQ(request->peer, Peer::Linux);
    EXPECT_EQ(request->password, "abcdefgh");
    EXPECT_EQ(request->interface, (WiFiInterface{"wlan0", ""}));
    EXPECT_EQ(request->ssid, c.ssid);
    EXPECT_EQ(request->protocol, c.protocol);
  }
  // Receive mode reads with a null fileList once a receiveDir is given, and keeps that folder.
  auto receive =
      read_transfer_request(with(with(with(valid_start(), "mode", "receive"), "fileList", nullptr),
                                 "receiveDir", "/home/u/Desktop"));
  ASSERT_TRUE(receive.has_value()) << receive.error().message;
  ASSERT_TRUE(std::holds_alternative<Receive>(receive->mode));
  EXPECT_EQ(std::get<Receive>(receive->mode).folder, "/home/u/Desktop");
}

// Texts the engine cannot use are refused when the command is read, with the engine's words;
// no transfer starts.
TEST_F(Dispatcher, StartRefusesTextsTheEngineCannotUse) {
  // These pass the type checks but carry values the engine refuses; the engine's message must come
  // back unchanged, and "/tmp/.." fails because it has no file name.
  const std::pair<json, std::string> cases[] = {
      {with(valid_start(), "mode", "sideways"), "Bad mode: sideways"},
      {with(valid_start(), "peer", ""), "Bad peer: "},
      {with(valid_start(), "peer", "Android"), "Bad peer: Android"},
      {without(valid_start(), "fileList"), "Send mode selected but no files present."},
      {with(valid_start(), "mode", "receive"), "Receive mode selected but no folder present."},
      {with(valid_start(), "fileList", {"/tmp/.."}), "could not get filename from PathBuf"},
  };
  for (const auto& [args, message] : cases) {
    auto started = dispatch("start_async", args, context);
    ASSERT_FALSE(started.has_value()) << args.dump();
    EXPECT_EQ(started.error().message, message);
  }
  EXPECT_FALSE(engine.running());
  EXPECT_TRUE(ui->events().empty());
}

// expand_files gives the listed file back as a path string, ignoring the extra key "x", and an
// empty list gives an empty array; is_dir answers true for the folder and false for the file.
TEST_F(Dispatcher, FileCommandsAnswerJson) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "x");
  auto listed =
      dispatch("expand_files", json{{"paths", {(dir / "f").string()}}, {"x", 1}}, context);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, json::array({(dir / "f").string()}));
  EXPECT_EQ(dispatch("expand_files", json{{"paths", json::array()}}, context).value(),
            json::array());
  EXPECT_EQ(dispatch("is_dir", json{{"path", dir.path().string()}}, context).value(), json(true));
  EXPECT_EQ(dispatch("is_dir", json{{"path", (dir / "f").string()}}, context).value(), json(false));
}

// Any argument, null or a length key included, gives a string of password_length characters, each
// from password_alphabet.
TEST_F(Dispatcher, GeneratePasswordIgnoresArguments) {
  for (const json& args : {json::object(), json(nullptr), json{{"length", 3}}}) {
    auto password = dispatch("generate_password", args, context);
    ASSERT_TRUE(password.has_value());
    ASSERT_TRUE(password->is_string());
    const auto text = password->get<std::string>();
    EXPECT_EQ(text.size(), utils::password_length);
    EXPECT_EQ(text.find_first_not_of(utils::password_alphabet), std::string::npos) << text;
  }
}

// Only devices of type wifi are listed, whatever their state, each as a pair of its name and an
// empty string; the ethernet device is dropped.
TEST_F(Dispatcher, WifiInterfacesAsPairsOfStrings) {
  testing::FakeNetwork network;
  network.set_devices(
      "wlan0:wifi:connected:Home\neth0:ethernet:connected:Wired\nwlp2s0:wifi:disconnected:\n");
  auto interfaces = dispatch("get_wifi_interfaces", json{{"ignored", true}}, context);
  ASSERT_TRUE(interfaces.has_value());
  EXPECT_EQ(*interfaces, json::array({{"wlan0", ""}, {"wlp2s0", ""}}));

  // A failing run of the tool gives an empty list, not an error.
  network.fail_run(2, {"Error: NetworkManager is not running.", 8});
  EXPECT_EQ(dispatch("get_wifi_interfaces", json::object(), context).value(), json::array());
}

// Hosting on an unmanaged interface with a missing receive folder gives two blocking findings, in
// that order, each with its fix in the line.
TEST_F(Dispatcher, PreflightAnswersEachFindingAsALine) {
  testing::FakeNetwork network;
  testing::TempDir folder;
  network.set_devices("wlan0:wifi:unmanaged:\n");
  auto found = dispatch("preflight",
                        json{{"interface", {"wlan0", ""}},
                             {"hosting", true},
                             {"receiveDir", (folder / "missing").string()}},
                        context);
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(*found,
            json::array({{{"severity", "blocks"},
                          {"line",
                           "NetworkManager does not manage wlan0. Fix: nmcli device set wlan0 "
                           "managed yes"}},
                         {{"severity", "blocks"},
                          {"line", "The receive folder " + (folder / "missing").string() +
                                       " does not exist. Fix: choose another folder, or make "
                                       "this one writable (chmod u+w)"}}}));

  // A managed interface, no hosting and no receiveDir leave nothing to report.
  network.set_devices("wlan0:wifi:disconnected:\n");
  found = dispatch("preflight", json{{"interface", {"wlan0", ""}}, {"hosting", false}}, context);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, json::array());
}

TEST_F(Dispatcher, WifiInterfacesAreEmptyWhenDiscoveryFails) {
  // With nothing on PATH the network manager's tool cannot run at all.
  testing::TempDir empty;
  // getenv may give null when PATH is unset, which is saved as an empty string.
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  auto interfaces = dispatch("get_wifi_interfaces", json::object(), context);
  ::setenv("PATH", saved.c_str(), 1);
  // PATH was restored before any assertion, so an early return from ASSERT cannot leave later
  // tests with an empty PATH.
  ASSERT_TRUE(interfaces.has_value());
  EXPECT_EQ(*interfaces, json::array());
}

}  // namespace
}  // namespace skyloom::app

namespace skyloom::app {
namespace {

// Transfers started and cancelled through the commands, against the fake network tools: this
// side joins a Linux peer's hotspot and then waits for a gateway that never appears.
class TransferCommands : public ::testing::Test {
 protected:
  testing::FakeNetwork network;  // before the engine: its worker runs the fake tools
  Engine engine;
  std::shared_ptr<testing::RecordingUI> ui = std::make_shared<testing::RecordingUI>();
  std::atomic<int> enable_events = 0;
  CommandContext context{engine, [this] { return ui; }, [this] { ++enable_events; }};

  // Looks through every message the UI has recorded so far.
  [[nodiscard]] bool has_message_starting(const std::string& prefix) const {
    for (const auto& message : ui->messages()) {
      if (message.starts_with(prefix))
        return true;
    }
    return false;
  }

  // Polls through wait_until and gives its answer, which callers assert on.
  [[nodiscard]] bool wait_for_message(const std::string& prefix) const {
    return testing::wait_until([&] { return has_message_starting(prefix); });
  }

  // A recorded call beginning "connection delete" counts as a removed profile.
  bool deleted_a_profile() const {
    for (const auto& call : network.calls()) {
      if (call.size() >= 2 && call[0] == "connection" && call[1] == "delete")
        return true;
    }
    return false;
  }
};

// The file need not exist: the task waits for a gateway before any file is sent.
json joining_start() {
  return with(without(valid_start(), "fileList"), "fileList", {"/nonexistent/file"});
}

TEST_F(TransferCommands, CancelWithoutTransferStillEnablesThePage) {
  // The "window" argument is ignored, and the page is enabled even though there was nothing to
  // cancel.
  auto reply = dispatch("cancel_transfer", json{{"window", 1}}, context);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, json("No transfer to cancel"));
  EXPECT_EQ(enable_events, 1);
}

TEST_F(TransferCommands, StartAnswersNullAtOnceAndCancelStopsTheTask) {
  // start_async answers null while the task goes on in the engine; the joining message shows it
  // got as far as the hotspot.
  auto started = dispatch("start_async", joining_start(), context);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(*started, json(nullptr));
  ASSERT_TRUE(wait_for_message("Joining hotspot skyloom_"));
  EXPECT_TRUE(engine.running());

  // Cancelling answers, enables the page once, stops the engine and removes the joined profile.
  auto reply = dispatch("cancel_transfer", json::object(), context);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, json("Transfer cancelled"));
  EXPECT_EQ(enable_events, 1);
  EXPECT_FALSE(engine.running());
  EXPECT_TRUE(deleted_a_profile());

  // The profile is gone already; deleting it again is reported after the reply.
  const auto again = dispatch("cancel_transfer", json::object(), context)->get<std::string>();
  // The second cancel finds no task, and its answer also carries the error from removing the
  // hotspot again.
  EXPECT_TRUE(again.starts_with("No transfer to cancel")) << again;
  EXPECT_NE(again.find("Error stopping hotspot: "), std::string::npos) << again;
}

TEST_F(TransferCommands, SecondStartReplacesTheHandleOfTheFirst) {
  // The second start's ssid "second" tells its messages apart from the first's.
  ASSERT_TRUE(dispatch("start_async", joining_start(), context).has_value());
  ASSERT_TRUE(
      dispatch("start_async", with(joining_start(), "ssid", "second"), context).has_value());
  ASSERT_TRUE(wait_for_message("Joining hotspot second"));
  EXPECT_EQ(dispatch("cancel_transfer", json::object(), context).value(),
            json("Transfer cancelled"));
  // Only the newer task could be cancelled; the earlier one was forgotten, not stopped.
  EXPECT_TRUE(dispatch("cancel_transfer", json::object(), context)
                  ->get<std::string>()
                  .starts_with("No transfer to cancel"));
  // The earlier task still waits for its gateway: given one it cannot use, it goes on to fail.
  network.set_routes(
      "Kernel IP routing table\n"
      "0.0.0.0         not-an-ip       0.0.0.0         UG    600    0        0 wlan0\n");
  // The route's gateway "not-an-ip" cannot be parsed, so this error can only come from the first
  // task, since the second was cancelled; it shows that task was still running.
  EXPECT_TRUE(wait_for_message("Error starting TCP connection: invalid socket address syntax"));
}

}  // namespace
}  // namespace skyloom::app
