#include <filesystem>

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
  const auto selected = select_files({(dir / "." / "a.txt").string(), (dir / "docs/").string()});
  const auto& files = std::get<std::vector<std::string>>(selected);
  EXPECT_EQ(files, (std::vector<std::string>{(dir / "a.txt").string(),
                                             (dir / "docs" / "deep" / "d.txt").string()}));
}

TEST(SelectFiles, RelativeOperandsAreTakenFromTheCurrentDirectory) {
  TempDir dir;
  write_file(dir / "r.txt", "r");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const auto selected = select_files({"./r.txt"});
  const auto folder = select_folder({});
  fs::current_path(before);
  EXPECT_EQ(std::get<std::vector<std::string>>(selected),
            std::vector<std::string>{(dir / "r.txt").string()});
  EXPECT_EQ(std::get<std::string>(folder), dir.path().string());
}

// ".." is resolved before anything is sent: a name kept as "../x" would lead out of the
// receiving folder.
TEST(SelectFiles, ParentFoldersAreResolved) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  fs::create_directories(dir / "sub");
  const fs::path real = fs::canonical(dir.path());
  const fs::path before = fs::current_path();
  fs::current_path(dir / "sub");
  const auto files = select_files({"../a.txt", "../b.txt"});
  const auto folder = select_folder({".."});
  const auto whole = select_files({".."});
  fs::current_path(before);
  EXPECT_EQ(std::get<std::vector<std::string>>(files),
            (std::vector<std::string>{real / "a.txt", real / "b.txt"}));
  EXPECT_EQ(std::get<std::string>(folder), real.string());
  for (const auto& file : std::get<std::vector<std::string>>(whole))
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
}

TEST(SelectFiles, Refusals) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  write_file(dir / "file", "x");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{(dir / "missing").string()}, "cannot read"},
      {{"/dev/null"}, "neither a regular file nor a folder"},
      {{(dir / "empty").string()}, "nothing to send"},
      // A typing mistake is not skipped even when other operands are fine.
      {{(dir / "file").string(), (dir / "fiel").string()}, "cannot read"},
  };
  for (const auto& [operands, expected] : cases) {
    const auto selected = select_files(operands);
    const auto* refused = std::get_if<SelectionRefused>(&selected);
    ASSERT_NE(refused, nullptr) << operands.back();
    EXPECT_NE(refused->message.find(expected), std::string::npos) << refused->message;
  }
  EXPECT_TRUE(std::holds_alternative<SelectionRefused>(select_folder({(dir / "file").string()})));
  EXPECT_TRUE(
      std::holds_alternative<SelectionRefused>(select_folder({(dir / "missing").string()})));
}

TEST(ChooseInterface, Rules) {
  using Found = Result<std::vector<WiFiInterface>>;
  const WiFiInterface wlan0{"wlan0", ""};
  const WiFiInterface wlan1{"wlan1", ""};
  // A named interface wins, whatever was found.
  EXPECT_EQ(std::get<WiFiInterface>(choose_interface("wlp3s0", Found{})),
            (WiFiInterface{"wlp3s0", ""}));
  EXPECT_EQ(std::get<WiFiInterface>(choose_interface(std::nullopt, Found{{wlan1}})), wlan1);

  const auto none = choose_interface(std::nullopt, Found{});
  EXPECT_EQ(std::get<InterfaceRefused>(none).message,
            "No WiFi interfaces found. Skyloom only works over WiFi.");
  const auto failed = choose_interface(std::nullopt, Found{fail("nmcli: not found")});
  EXPECT_TRUE(std::get<InterfaceRefused>(failed).message.starts_with(
      "No WiFi interfaces found. Skyloom only works over WiFi."));
  EXPECT_NE(std::get<InterfaceRefused>(failed).message.find("nmcli: not found"), std::string::npos);
  const auto several = choose_interface(std::nullopt, Found{{wlan0, wlan1}});
  EXPECT_EQ(std::get<InterfaceRefused>(several).message,
            "Several WiFi interfaces found; choose one with --interface NAME:\n  wlan0\n  wlan1");
}

}  // namespace
}  // namespace skyloom::cli
