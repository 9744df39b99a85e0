#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace skyloom::testing {

// How a chosen nmcli call fails: its exit code and what it prints.
struct FakeFailure {
  std::string error_text;  // written to the call's stderr
  int exit_code = 1;
  std::string output_text = {};  // written to the call's stdout
};

// A private folder for the fake nmcli and route of tests/fakes, which it puts first on PATH
// for as long as it lives (SKYLOOM_FAKE_DIR names the folder, XDG_STATE_HOME a folder in it). Make
// it before any thread that runs outside programs starts; two engines in one process share one.
//
// The fake nmcli records every call, keeps track of the profiles added, and fails like
// NetworkManager when a profile that was never added is modified, activated or deleted (so
// deleting twice fails), unless a rule below says otherwise.
class FakeNetwork {
 public:
  FakeNetwork();
  ~FakeNetwork();
  FakeNetwork(const FakeNetwork&) = delete;
  FakeNetwork& operator=(const FakeNetwork&) = delete;

  [[nodiscard]] const std::filesystem::path& folder() const { return dir_.path(); }
  // XDG_STATE_HOME while it lives: where the programs record the profiles they make.
  [[nodiscard]] std::filesystem::path state_folder() const { return folder() / "state"; }
  // Adds a profile as if a program had made it, as "nmcli con add" would.
  void add_profile(std::string_view name) const;
  // The names of the profiles that exist now.
  [[nodiscard]] std::vector<std::string> profiles() const;

  // What "nmcli -t device" prints and what "route -n" prints (nothing until set).
  void set_devices(std::string_view listing) const;
  void set_routes(std::string_view table) const;

  // Makes nmcli call number `run` (counted from 1 over every call in this folder) fail.
  void fail_run(int run, const FakeFailure& failure) const;
  // Makes every nmcli call whose arguments, joined by blanks, match the bash glob fail.
  void fail_matching(std::string_view glob, const FakeFailure& failure) const;

  // The arguments of every nmcli call so far, in call order, each argument whole.
  [[nodiscard]] std::vector<std::vector<std::string>> calls() const;

 private:
  void add_rule(std::string_view kind, std::string_view when, const FakeFailure& failure) const;

  TempDir dir_;
  std::optional<std::string> old_path_;
  std::optional<std::string> old_fake_dir_;
  std::optional<std::string> old_state_;
  mutable int rules_ = 0;
};

// The folder holding the fake programs.
[[nodiscard]] std::filesystem::path fakes_folder();

}  // namespace skyloom::testing
