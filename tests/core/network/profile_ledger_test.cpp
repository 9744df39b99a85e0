// The records of the profiles the programs make, and the sweep at start-up that removes what a
// killed run left behind, against the fake nmcli.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "network/control.hpp"
#include "network/profile_ledger.hpp"
#include "support/fake_network.hpp"
#include "support/temp_dir.hpp"

namespace skyloom::network {
namespace {

namespace fs = std::filesystem;
using testing::FakeNetwork;

// A pid that no process has: a child that has ended and been waited for.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::vector<fs::path> records(const FakeNetwork& fake) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fake.state_folder() / "skyloom", ec)) {
    if (entry.path().extension() == ".profile")
      found.push_back(entry.path());
  }
  return found;
}

// A record as another process would have written it.
void write_record(const FakeNetwork& fake, std::string_view file, std::string_view content) {
  testing::write_file(fake.state_folder() / "skyloom" / file, content);
}

std::string sweep() {
  std::string said;
  remove_left_profiles([&said](std::string_view text) { said += text; });
  return said;
}

TEST(ProfileLedger, AProfileIsRecordedUntilItsDeletionSucceeded) {
  FakeNetwork fake;
  Nmcli control;
  // The add itself fails: the record stays, as a profile may exist in any state.
  fake.fail_run(1, {"Error: no radio.\n"});
  EXPECT_FALSE(control.start_hotspot("skyloom_ab12", "password", "wlan0"));
  ASSERT_EQ(records(fake).size(), 1u);
  EXPECT_FALSE(control.stop_hotspot("skyloom_ab12"));  // nothing to delete: it stays recorded
  EXPECT_EQ(records(fake).size(), 1u);

  ASSERT_TRUE(control.join_hotspot("skyloom_ab12", "password", "wlan0"));
  EXPECT_EQ(records(fake).size(), 1u);  // one record per profile name and process
  ASSERT_TRUE(control.stop_hotspot("skyloom_ab12"));
  EXPECT_TRUE(records(fake).empty());
}

TEST(ProfileLedger, TheSweepRemovesOnlyWhatEndedRunsRecordedAndStillExists) {
  FakeNetwork fake;
  const std::string dead = std::to_string(ended_pid());
  fake.add_profile("skyloom_dead");    // recorded by a run that was killed
  fake.add_profile("skyloom_live");    // recorded by this process, still running
  fake.add_profile("skyloom_reused");  // its pid now names another process (this one)
  fake.add_profile("Home");            // the user's own: never recorded
  fake.add_profile("skyloom_ab12");    // same kind of name, but never recorded
  record_profile("skyloom_live");
  write_record(fake, dead + "-64656164.profile", dead + " 1\nskyloom_dead");
  write_record(fake, std::to_string(::getpid()) + "-7265.profile",
               std::to_string(::getpid()) + " 1\nskyloom_reused");
  write_record(fake, dead + "-676f6e65.profile", dead + " 1\nskyloom_gone");  // already gone
  write_record(fake, "12-bad.profile", "not a record");

  const std::string said = sweep();
  EXPECT_EQ(said,
            "Removed the network profile skyloom_dead that an earlier run left behind when it "
            "ended without cleaning up\n"
            "Removed the network profile skyloom_reused that an earlier run left behind when it "
            "ended without cleaning up\n")
      << said;
  EXPECT_EQ(fake.profiles(), (std::vector<std::string>{"Home", "skyloom_ab12", "skyloom_live"}));
  const auto left = records(fake);
  ASSERT_EQ(left.size(), 1u);  // the running transfer's
  EXPECT_TRUE(left[0].filename().string().starts_with(std::to_string(::getpid()) + "-"));

  // Nothing left to sweep: the network manager is not even asked.
  const auto calls = fake.calls().size();
  EXPECT_EQ(sweep(), "");
  EXPECT_EQ(fake.calls().size(), calls);
}

TEST(ProfileLedger, AFailedDeletionIsSaidAndTriedAgainNextTime) {
  FakeNetwork fake;
  const std::string dead = std::to_string(ended_pid());
  fake.add_profile("skyloom_dead");
  write_record(fake, dead + "-64.profile", dead + " 1\nskyloom_dead");
  fake.fail_matching("connection delete *", {"Error: not authorized.\n"});
  EXPECT_EQ(sweep(),
            "Could not remove the network profile skyloom_dead that an earlier run left behind: "
            "Error: not authorized.\n");
  EXPECT_EQ(records(fake).size(), 1u);
}

}  // namespace
}  // namespace skyloom::network
