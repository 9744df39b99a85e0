/*
 * Tests how operands become the files to send and the folder to receive into, and how a WiFi
 * interface is chosen. select_files makes absolute paths with '.' and '..' resolved and expands
 * folders into their files. It refuses the whole list if any operand fails. select_folder names
 * the folder in each refusal. PathWithNmcli swaps PATH so choose_interface can tell a failed
 * listing from a missing nmcli.
 */
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "interface_choice.hpp"
#include "selection.hpp"
#include "support/temp_dir.hpp"

namespace skyloom::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(SelectFiles, OperandsBecomeCleanAbsolutePathsAndFoldersExpand) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  fs::create_directories(dir / "docs" / "deep");
  write_file(dir / "docs" / "deep" / "d.txt", "d");
  // The '.' segment disappears and the trailing-slash folder is walked down to its nested file;
  // the plain file stays first, as among the operands.
  const auto selected = select_files({(dir / "." / "a.txt").string(), (dir / "docs/").string()});
  const auto& files = selected.value();
  EXPECT_EQ(files, (std::vector<std::string>{(dir / "a.txt").string(),
                                             (dir / "docs" / "deep" / "d.txt").string()}));
}

TEST(SelectFiles, RelativeOperandsAreTakenFromTheCurrentDirectory) {
  TempDir dir;
  write_file(dir / "r.txt", "r");
  const fs::path before = fs::current_path();
  // The working directory is process-wide, so it is put back before any check. select_folder with
  // no operand yields the current directory.
  fs::current_path(dir.path());
  const auto selected = select_files({"./r.txt"});
  const auto folder = select_folder({});
  fs::current_path(before);
  EXPECT_EQ(selected.value(), std::vector<std::string>{(dir / "r.txt").string()});
  EXPECT_EQ(folder.value(), dir.path().string());
}

// ".." is resolved before anything is sent: a name kept as "../x" would lead out of the
// receiving folder.
TEST(SelectFiles, ParentFoldersAreResolved) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  fs::create_directories(dir / "sub");
  // Expected paths use the canonical directory, since the current directory the system reports
  // after the change is already resolved.
  const fs::path real = fs::canonical(dir.path());
  const fs::path before = fs::current_path();
  fs::current_path(dir / "sub");
  const auto files = select_files({"../a.txt", "../b.txt"});
  const auto folder = select_folder({".."});
  // Sending the parent as a whole must give back every file under it without '..'.
  const auto whole = select_files({".."});
  fs::current_path(before);
  EXPECT_EQ(files.value(), (std::vector<std::string>{real / "a.txt", real / "b.txt"}));
  EXPECT_EQ(folder.value(), real.string());
  for (const auto& file : whole.value())
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
}

TEST(SelectFiles, Refusals) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  write_file(dir / "file", "x");
  // Each expected text is a fragment searched for in the refusal, not the whole message.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{(dir / "missing").string()}, "cannot read"},
      {{"/dev/null"}, "neither a regular file nor a folder"},
      {{(dir / "empty").string()}, "nothing to send"},
      // A typing mistake is not skipped even when other operands are fine.
      {{(dir / "file").string(), (dir / "fiel").string()}, "cannot read"},
  };
  for (const auto& [operands, expected] : cases) {
    const auto selected = select_files(operands);
    ASSERT_FALSE(selected) << operands.back();
    EXPECT_NE(selected.error().message.find(expected), std::string::npos)
        << selected.error().message;
  }
}

TEST(SelectFolder, RefusalsNameTheFolder) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directories(dir / "locked");
  // The owner may read and enter but not write, so the writability check fails. Full rights return
  // at the end so the temporary folder can be removed.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string base = dir.path().string();
  // The third case shows '.' and '..' folded away in the message, while the second keeps its
  // trailing slash as typed.
  std::vector<std::pair<std::string, std::string>> cases = {
      {base + "/missing", "the receive folder '" + base + "/missing' does not exist"},
      // Named whole even when a folder on the way is missing too.
      {base + "/gone/in/", "the receive folder '" + base + "/gone/in/' does not exist"},
      {base + "/./missing/../missing", "the receive folder '" + base + "/missing' does not exist"},
      {base + "/file", "'" + base + "/file' is not a folder"},
  };
  // The superuser may write anywhere.
  if (::geteuid() != 0) {
    cases.emplace_back(base + "/locked", "the receive folder '" + base +
                                             "/locked' is not writable: Permission denied");
  }
  for (const auto& [operand, message] : cases) {
    const auto chosen = select_folder({operand});
    ASSERT_FALSE(chosen) << operand;
    EXPECT_EQ(chosen.error().message, message);
  }
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

// PATH for as long as it lives: a folder holding an executable nmcli, or one without it.
class PathWithNmcli {
 public:
  // Saves PATH if set and points it at the temporary folder alone. With present true, that folder
  // holds an executable nmcli script.
  explicit PathWithNmcli(bool present) {
    if (const char* old = std::getenv("PATH"))
      old_ = old;
    if (present) {
      write_file(dir_ / "nmcli", "#!/bin/sh\n");
      fs::permissions(dir_ / "nmcli", fs::perms::owner_all);
    }
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  // If PATH was unset, old_ is empty and PATH becomes the empty string. dir_ is destroyed only
  // after this body, so PATH stops naming the folder before it goes.
  ~PathWithNmcli() { ::setenv("PATH", old_.c_str(), 1); }
  PathWithNmcli(const PathWithNmcli&) = delete;
  PathWithNmcli& operator=(const PathWithNmcli&) = delete;

 private:
  TempDir dir_;
  std::string old_;
};

TEST(ChooseInterface, Rules) {
  using Found = Result<std::vector<WiFiInterface>>;
  const WiFiInterface wlan0{"wlan0", ""};
  const WiFiInterface wlan1{"wlan1", ""};
  const std::string none = "No WiFi interfaces found. Skyloom only works over WiFi.";
  struct Case {
    std::optional<std::string> requested;
    Found found;
    std::variant<WiFiInterface, std::string> expected;
  };
  // A failed listing reads as finding none, with its reason in brackets, whether or not a name was
  // requested.
  const Case cases[] = {
      {std::nullopt, Found{{wlan1}}, wlan1},
      {"wlan1", Found{{wlan0, wlan1}}, wlan1},
      // A named interface must be one of the list, checked before any profile is made.
      {"wlan9", Found{{wlan0, wlan1}},
       "No WiFi interface 'wlan9'. WiFi interfaces found:\n  wlan0\n  wlan1"},
      {"wlan9", Found{}, "No WiFi interface 'wlan9': " + none},
      {std::nullopt, Found{}, none},
      {std::nullopt, Found{{wlan0, wlan1}},
       "Several WiFi interfaces found; choose one with --interface NAME:\n  wlan0\n  wlan1"},
      {std::nullopt, Found{fail("Permission denied", ErrorKind::Io)},
       none + "\n(Listing the interfaces failed: Permission denied)"},
      {"wlan0", Found{fail("Permission denied", ErrorKind::Io)},
       none + "\n(Listing the interfaces failed: Permission denied)"},
  };
  // With nmcli on PATH, a listing failure is reported as such, not as a missing tool.
  const PathWithNmcli path(true);
  for (const auto& c : cases) {
    const auto chosen = choose_interface(c.requested, c.found);
    if (const auto* interface = std::get_if<WiFiInterface>(&c.expected)) {
      ASSERT_TRUE(chosen) << c.requested.value_or("");
      EXPECT_EQ(*chosen, *interface);
    } else {
      ASSERT_FALSE(chosen) << c.requested.value_or("");
      EXPECT_EQ(chosen.error().message, std::get<std::string>(c.expected));
    }
  }
}

TEST(ChooseInterface, AMissingNmcliIsNamedWithItsPackage) {
  const PathWithNmcli path(false);
  // With nmcli absent, a failed listing gives the tool-and-package message, with or without a
  // requested name.
  for (const auto& requested : {std::optional<std::string>(), std::optional<std::string>("w")}) {
    const auto chosen = choose_interface(
        requested, Result<std::vector<WiFiInterface>>{fail("No such file", ErrorKind::Io)});
    const std::string& message = chosen.error().message;
    EXPECT_TRUE(message.starts_with("nmcli, NetworkManager's command-line tool, was not found"))
        << message;
    EXPECT_NE(message.find("Install the network-manager package"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace skyloom::cli
