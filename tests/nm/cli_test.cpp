// skyloom-cli against the real NetworkManager in its sandbox: killed while its hotspot profile
// exists, then started again, it deletes the profile it recorded; doctor reads the daemon's own
// answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/child_process.hpp"
#include "nm/real_network_manager.hpp"
#include "support/temp_dir.hpp"
#include "utils/run_command.hpp"

namespace skyloom::testing {
namespace {

namespace fs = std::filesystem;

const std::string cli_program = SKYLOOM_CLI;

// Whether the daemon has a profile of that name.
bool profile_exists(const std::string& name) {
  auto shown = utils::run_command(
      "nmcli", std::vector<std::string>{"-g", "connection.id", "connection", "show", name});
  return shown && shown->success();
}

class CliWithNetworkManager : public NetworkManagerSandbox {
 protected:
  void SetUp() override {
    NetworkManagerSandbox::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    if (const char* old = std::getenv("XDG_STATE_HOME"))
      old_state_ = old;
    ::setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
  }

  void TearDown() override {
    if (old_state_) {
      ::setenv("XDG_STATE_HOME", old_state_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
    NetworkManagerSandbox::TearDown();
  }

  TempDir state_;
  TempDir files_;
  std::optional<std::string> old_state_;
};

TEST_F(CliWithNetworkManager, ProfileOfARunKilledMidTransferGoesAtTheNextStart) {
  // The sandbox has no radio: this nmcli lists one WiFi device and holds the activation (which
  // cannot succeed without a radio) until the program that asked for it is gone. Every other
  // call reaches the real daemon.
  const std::string real_nmcli = [] {
    auto found = utils::run_command("sh", std::vector<std::string>{"-c", "command -v nmcli"});
    std::string path = found ? found->stdout_bytes : std::string("/usr/bin/nmcli\n");
    path.pop_back();
    return path;
  }();
  const TempDir radio;
  write_file(radio / "nmcli",
             "#!/bin/sh\n"
             "case \"$*\" in\n"
             "  \"-t device\") echo 'wlan0:wifi:disconnected:'; exit 0 ;;\n"
             "  \"con up \"*) while kill -0 $PPID 2>/dev/null; do sleep 0.1; done; exit 1 ;;\n"
             "esac\n"
             "exec '" +
                 real_nmcli + "' \"$@\"\n");
  fs::permissions(radio / "nmcli", fs::perms::owner_all);
  write_file(files_ / "in" / "keep", "");
  const std::string path = radio.path().string() + ":" + std::getenv("PATH");

  ChildProcess host({{"/usr/bin/env", "PATH=" + path, cli_program, "receive", "--peer", "android",
                      "--password", "12345678", (files_ / "in").string()},
                     {}});
  const auto started = host.wait_for_line("Starting hotspot ");
  ASSERT_TRUE(started) << host.output() << host.errors();
  const std::string ssid = started->substr(std::string("Starting hotspot ").size());
  // The profile is in the daemon, the program waits for its activation: a power cut now.
  for (int i = 0; i < 300 && !profile_exists(ssid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(profile_exists(ssid));
  host.send_signal(SIGKILL);
  EXPECT_EQ(host.wait(), 128 + SIGKILL);
  ASSERT_TRUE(profile_exists(ssid)) << "the kill left the profile behind";

  // Started again, with the real nmcli only.
  write_file(files_ / "a.txt", "a");
  ChildProcess again({{cli_program, "send", "--connect", "127.0.0.1", "--port", "40324", "--wait",
                       "0", "--password", "12345678", (files_ / "a.txt").string()},
                      {}});
  EXPECT_EQ(again.wait(), 1);
  EXPECT_TRUE(again.output().starts_with("Removed the network profile " + ssid +
                                         " that an earlier run left behind when it ended "
                                         "without cleaning up\n"))
      << again.output() << again.errors();
  EXPECT_FALSE(profile_exists(ssid));
}

// The sandbox's daemon runs and lets root do everything, but manages no device and has no radio:
// the one thing that blocks is the missing WiFi device, and the loopback device is no WiFi one.
TEST_F(CliWithNetworkManager, DoctorReadsTheDaemon) {
  ChildProcess doctor({{cli_program, "doctor", files_.path()}, {}});
  EXPECT_EQ(doctor.wait(), 1);
  const std::string output = doctor.output();
  EXPECT_TRUE(output.starts_with("No WiFi device found. Fix: Plug in a WiFi adapter")) << output;
  EXPECT_EQ(output.find("NetworkManager is not running"), std::string::npos) << output;
  EXPECT_EQ(output.find("may not"), std::string::npos) << output;
  EXPECT_EQ(output.find("Could not find out whether this user"), std::string::npos) << output;
  EXPECT_NE(output.find("\n1 finding stops a transfer\n"), std::string::npos) << output;

  ChildProcess loopback({{cli_program, "doctor", "--interface", "lo", files_.path()}, {}});
  EXPECT_EQ(loopback.wait(), 1);
  EXPECT_TRUE(loopback.output().starts_with("lo is not a WiFi device (it is loopback)"))
      << loopback.output();
}

}  // namespace
}  // namespace skyloom::testing
