#pragma once

// The real NetworkManager daemon for a test, in a sandbox (nm-sandbox) that has no radio and
// cannot reach the machine's own network configuration. nmcli in the test process (and in the
// programs it starts) talks to that daemon for as long as the fixture lives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/temp_dir.hpp"
#include "utils/run_command.hpp"

namespace skyloom::testing {

inline constexpr int kSkipStatus = 77;

class NetworkManagerSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = utils::run_command(
        SKYLOOM_NM_SANDBOX,
        std::vector<std::string>{"start", lab_.path().string(), std::to_string(::getpid())});
    ASSERT_TRUE(started) << started.error().message;
    const auto& out = *started;
    if (WIFEXITED(out.status) && WEXITSTATUS(out.status) == kSkipStatus) {
      GTEST_SKIP() << "No real NetworkManager here: " << out.stderr_bytes;
    }
    ASSERT_TRUE(out.success()) << "nm-sandbox start failed: " << out.stderr_bytes;
    running_ = true;
    auto address = out.stdout_bytes;
    while (!address.empty() && address.back() == '\n')
      address.pop_back();
    if (const char* old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
      old_bus_ = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }

  void TearDown() override {
    if (!running_)
      return;
    if (old_bus_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_bus_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    auto stopped = utils::run_command(SKYLOOM_NM_SANDBOX,
                                      std::vector<std::string>{"stop", lab_.path().string()});
    EXPECT_TRUE(stopped && stopped->success());
  }

 private:
  TempDir lab_;
  bool running_ = false;
  std::optional<std::string> old_bus_;
};

}  // namespace skyloom::testing
