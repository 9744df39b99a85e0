/*
 * Builds a tree in a temporary folder and checks the order and filtering of expand_files, which
 * turns the given paths into one flat list of file paths as text. Plain files given come first,
 * then the folders in reverse of the order given. Each folder lists its own files before its
 * subfolders, and each subfolder is fully expanded before the next. Missing paths and broken links
 * are dropped, and duplicates are kept.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/expand_files.hpp"
#include "utils/fs.hpp"

namespace skyloom::utils {
namespace {

namespace fs = std::filesystem;
using skyloom::testing::TempDir;
using skyloom::testing::write_file;

// expand_files takes and returns paths as strings, so expected values are built through this.
std::string text(const fs::path& path) {
  return path.string();
}

TEST(ExpandFiles, FilesFirstThenFoldersLastGivenFirstDepthFirst) {
  TempDir dir;
  const fs::path a = dir / "A";
  const fs::path b = dir / "B";
  write_file(a / "a1", "1");
  write_file(a / "x" / "x1", "1");
  write_file(b / "b1", "1");
  write_file(b / "p" / "p1", "1");
  write_file(b / "p" / "q" / "q1", "1");
  write_file(b / "r" / "r1", "1");
  write_file(dir / "plain", "1");

  // The order of B's two subfolders is the system's listing order; the last listed goes first.
  const auto subfolders = expand_dir(b).subfolders;
  ASSERT_EQ(subfolders.size(), 2u);
  // plain is given second but comes first; then comes B, the last folder given, starting with its
  // top-level file.
  std::vector<std::string> expected = {text(dir / "plain"), text(b / "b1")};
  for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
    if (it->filename() == "p") {
      expected.push_back(text(b / "p" / "p1"));
      // p is expanded depth-first: its own file, then the one in q.
      expected.push_back(text(b / "p" / "q" / "q1"));
    } else {
      expected.push_back(text(b / "r" / "r1"));
    }
  }
  expected.push_back(text(a / "a1"));
  expected.push_back(text(a / "x" / "x1"));

  EXPECT_EQ(expand_files({text(a), text(dir / "plain"), text(b)}), expected);
}

TEST(ExpandFiles, EdgeCases) {
  TempDir dir;
  write_file(dir / "f", "1");
  write_file(dir / "real" / "inside", "1");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "broken");

  EXPECT_TRUE(expand_files({}).empty());
  // The missing path and the broken link drop out with no error; the repeated f stays twice.
  EXPECT_EQ(
      expand_files({text(dir / "f"), text(dir / "missing"), text(dir / "broken"), text(dir / "f")}),
      (std::vector<std::string>{text(dir / "f"), text(dir / "f")}));
  // A link given by the user is followed; links met inside folders are not.
  EXPECT_EQ(expand_files({text(dir / "link")}),
            std::vector<std::string>{text(dir / "link" / "inside")});
  // Expanding the whole folder reaches inside only through real, since link is met inside a
  // folder.
  const auto all = expand_files({text(dir.path())});
  EXPECT_EQ(std::count(all.begin(), all.end(), text(dir / "link" / "inside")), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), text(dir / "real" / "inside")), 1);
}

}  // namespace
}  // namespace skyloom::utils
