/*
 * For as long as the object lives, this points nmcli and the state folder at a private fake
 * folder, and it reads back what the fake programs leave there. The constructor saves PATH,
 * SKYLOOM_FAKE_DIR and XDG_STATE_HOME, and the destructor puts all three back. Devices, routes and
 * failure rules are written as files for the fakes to read. Profiles and calls are read from files
 * the fakes write: profiles as hex-named folders with one entry per copy, and calls as
 * NUL-separated records ordered by name.
 */
#include "support/fake_network.hpp"

#include <algorithm>
#include <cstdio>

#include <stdlib.h>

namespace skyloom::testing {
namespace {

constexpr const char* kFakeDirVariable = "SKYLOOM_FAKE_DIR";
constexpr const char* kStateVariable = "XDG_STATE_HOME";

std::optional<std::string> get_env(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

// A variable that was absent at construction is unset again rather than left empty.
void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// "a\0b\0" gives {"a", "b"}, "a\0\0b\0" gives {"a", "", "b"}, and an empty record gives no
// arguments.
std::vector<std::string> split_at_nul(const std::string& record) {
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < record.size()) {
    const auto end = record.find('\0', start);
    arguments.push_back(record.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace

std::filesystem::path fakes_folder() {
  return SKYLOOM_FAKES_FOLDER;
}

FakeNetwork::FakeNetwork()
    : old_path_(get_env("PATH")),
      old_fake_dir_(get_env(kFakeDirVariable)),
      old_state_(get_env(kStateVariable)) {
  std::string path = fakes_folder().string();
  // With PATH unset, the fakes folder becomes the whole PATH.
  if (old_path_)
    path += ":" + *old_path_;
  ::setenv("PATH", path.c_str(), 1);
  ::setenv(kFakeDirVariable, folder().c_str(), 1);
  // The records of profiles made through the fake stay with it, away from the user's own.
  ::setenv(kStateVariable, state_folder().c_str(), 1);
}

FakeNetwork::~FakeNetwork() {
  restore_env("PATH", old_path_);
  restore_env(kFakeDirVariable, old_fake_dir_);
  restore_env(kStateVariable, old_state_);
}

void FakeNetwork::set_devices(std::string_view listing) const {
  write_file(folder() / "devices", listing);
}

void FakeNetwork::set_routes(std::string_view table) const {
  write_file(folder() / "routes", table);
}

void FakeNetwork::fail_run(int run, const FakeFailure& failure) const {
  add_rule("run", std::to_string(run), failure);
}

void FakeNetwork::fail_matching(std::string_view glob, const FakeFailure& failure) const {
  add_rule("match", glob, failure);
}

void FakeNetwork::add_rule(std::string_view kind, std::string_view when,
                           const FakeFailure& failure) const {
  char name[16];
  // The count goes up before formatting, so the first rule is "0001". The zero padding makes
  // "0012" sort after "0009".
  std::snprintf(name, sizeof name, "%04d", ++rules_);
  const auto rule = folder() / "rules" / name;
  // Each rule is a folder with a file named after its kind ("run" or "match") holding the
  // condition, plus status, stderr and stdout for the failure.
  write_file(rule / kind, when);
  write_file(rule / "status", std::to_string(failure.exit_code));
  write_file(rule / "stderr", failure.error_text);
  write_file(rule / "stdout", failure.output_text);
}

namespace {

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    // The high nibble comes first, so byte 0x4A becomes "4a".
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

}  // namespace

void FakeNetwork::add_profile(std::string_view name) const {
  // The fake keeps a profile as a file in a folder named after the hex of its name.
  std::string entry = "p";
  entry += hex(name);
  // File "0" is one copy, so adding the same name twice still leaves a single copy.
  write_file(folder() / "profiles" / entry / "0", "");
}

std::vector<std::string> FakeNetwork::profiles() const {
  std::vector<std::string> names;
  std::error_code ec;
  // When the folder does not exist, ec is set and the loop runs zero times, so the result is an
  // empty list.
  for (const auto& entry : std::filesystem::directory_iterator(folder() / "profiles", ec)) {
    // substr(1) drops the one-letter prefix that add_profile puts before the hex.
    const std::string hex_name = entry.path().filename().string().substr(1);
    std::string name;
    // Each pair of hex digits becomes one byte, and an odd trailing digit is ignored.
    for (std::size_t i = 0; i + 1 < hex_name.size(); i += 2)
      name += static_cast<char>(std::stoi(hex_name.substr(i, 2), nullptr, 16));
    // One entry per profile of that name.
    for ([[maybe_unused]] const auto& copy : std::filesystem::directory_iterator(entry.path()))
      names.push_back(name);
  }
  // Sorting makes the result independent of directory order, and equal names stay next to each
  // other.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::vector<std::string>> FakeNetwork::calls() const {
  std::vector<std::filesystem::path> records;
  std::error_code ec;
  // A missing calls folder means no calls so far.
  for (const auto& entry : std::filesystem::directory_iterator(folder() / "calls", ec)) {
    records.push_back(entry.path());
  }
  // Names are zero-padded call numbers, so their order is the call order.
  std::sort(records.begin(), records.end());
  std::vector<std::vector<std::string>> calls;
  for (const auto& record : records)
    calls.push_back(split_at_nul(read_file(record)));
  return calls;
}

}  // namespace skyloom::testing
