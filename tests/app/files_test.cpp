/*
 * Checks the file helpers of the drop commands against real folders made in a temporary directory:
 * expand_files, which turns a list of paths into the files under them, is_dir, and
 * paths_from_uris, which turns dropped URIs into local paths. The ExpandFiles fixture builds one
 * tree with symbolic links for each test. Since the order of a folder listing is not fixed, the
 * expected order is worked out from what the system actually lists.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/files.hpp"
#include "commands/uri_list.hpp"
#include "support/temp_dir.hpp"

namespace skyloom::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using Paths = std::vector<std::string>;

// Gives paths in the same string form that expand_files takes and returns, so whole vectors can be
// compared.
std::string text(const fs::path& path) {
  return path.string();
}

// The order in which the system lists two entries of one folder.
bool listed_first(const fs::path& folder, const std::string& name, const std::string& other) {
  // Walks the folder in listing order and returns true when name comes up before other.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto found = entry.path().filename().string();
    if (found == name)
      return true;
    if (found == other)
      return false;
  }
  // With neither entry found, the failure is recorded and true is returned so the caller can still
  // build a list.
  ADD_FAILURE() << "neither " << name << " nor " << other << " in " << folder;
  return true;
}

class ExpandFiles : public ::testing::Test {
 protected:
  // f, A/a1, A/A1/a11, B/b1, B/B1/b11, B/B1/B11/b111, B/B2/b21, and links next to them.
  void SetUp() override {
    for (const char* file : {"f", "A/a1", "A/A1/a11", "B/b1", "B/B1/b11", "B/B1/B11/b111",
                             "B/B2/b21", "B/B2/skipped-link-target/x"}) {
      fs::create_directories((dir / file).parent_path());
      write_file(dir / file, file);
    }
    fs::remove_all(dir / "B/B2/skipped-link-target");
    // linkA sits at the top, while the two links in B/B2 must be skipped when B/B2 is searched.
    fs::create_directory_symlink(dir / "A", dir / "linkA");
    fs::create_symlink(dir / "f", dir / "B/B2/link-to-file");
    fs::create_directory_symlink(dir / "A", dir / "B/B2/link-to-folder");
  }

  TempDir dir;
};

// Input A, f, B gives f first (a file given directly), then B before A (folders last to first),
// and each folder's own files before its subfolders, each subfolder searched in full.
TEST_F(ExpandFiles, FilesFirstThenFoldersLastToFirstDepthFirst) {
  const Paths b1_subtree = {text(dir / "B/B1/b11"), text(dir / "B/B1/B11/b111")};
  const Paths b2_subtree = {text(dir / "B/B2/b21")};
  // Of B's subfolders the one listed last is searched first, with its whole subtree.
  Paths expected = {text(dir / "f"), text(dir / "B/b1")};
  // Whichever of B1 and B2 the system lists later is expected first.
  const bool b1_listed_first = listed_first(dir / "B", "B1", "B2");
  const Paths& first = b1_listed_first ? b2_subtree : b1_subtree;
  const Paths& second = b1_listed_first ? b1_subtree : b2_subtree;
  expected.insert(expected.end(), first.begin(), first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  expected.push_back(text(dir / "A/a1"));
  expected.push_back(text(dir / "A/A1/a11"));

  EXPECT_EQ(expand_files({text(dir / "A"), text(dir / "f"), text(dir / "B")}), expected);
}

TEST_F(ExpandFiles, EdgeCases) {
  struct Case {
    const char* name;
    Paths input;
    Paths expected;
  };
  // Duplicates are kept, missing paths are dropped, and a link given directly is searched with its
  // results under the link's path.
  const Case cases[] = {
      {"empty", {}, {}},
      {"file twice", {text(dir / "f"), text(dir / "f")}, {text(dir / "f"), text(dir / "f")}},
      {"missing path", {text(dir / "nothing"), text(dir / "f")}, {text(dir / "f")}},
      {"link to a folder is searched",
       {text(dir / "linkA")},
       {text(dir / "linkA/a1"), text(dir / "linkA/A1/a11")}},
      {"folder twice",
       {text(dir / "A/A1"), text(dir / "A/A1")},
       {text(dir / "A/A1/a11"), text(dir / "A/A1/a11")}},
      {"links inside a folder are skipped", {text(dir / "B/B2")}, {text(dir / "B/B2/b21")}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand_files(c.input), c.expected) << c.name;
}

TEST(IsDir, Table) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "gone", dir / "broken");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink(dir / "file", dir / "file-link");
  // is_dir follows links: a link to a folder counts and a broken link does not.
  const std::pair<const char*, bool> cases[] = {
      {"file", false},   {"folder", true},      {"missing", false},
      {"broken", false}, {"folder-link", true}, {"file-link", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(is_dir(text(dir / name)), expected) << name;
  EXPECT_FALSE(is_dir(""));
}

TEST(DroppedUris, LocalPathsInOrder) {
  // Only file URIs become paths, percent-decoded, in input order; the web URI and the text that is
  // not a URI are left out.
  const char* uris[] = {"file:///tmp/a%20b",
                        "http://example.invalid/x",
                        "file:///home/u/%C3%BC",
                        "not a uri",
                        "file:///tmp/%FFbad",
                        "file:///tmp/quote%22%0Aline",
                        nullptr};
  EXPECT_EQ(paths_from_uris(uris), (Paths{"/tmp/a b", "/home/u/\xC3\xBC",
                                          "/tmp/\xEF\xBF\xBD"
                                          "bad",
                                          "/tmp/quote\"\nline"}));
  EXPECT_EQ(paths_from_uris(nullptr), Paths{});
}

}  // namespace
}  // namespace skyloom::app
