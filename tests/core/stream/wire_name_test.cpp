/*
 * Checks two path helpers against tables of cases: compute_prefix, which picks the directory that
 * file names are made relative to, and from_path, which strips that prefix to give a relative name
 * or fails when the path lies outside it.
 */
#include <gtest/gtest.h>

#include "stream/wire_name.hpp"

namespace skyloom::wire_name {
namespace {

TEST(Prefix, FollowsParentDepths) {
  struct Case {
    std::vector<std::filesystem::path> files;
    std::filesystem::path prefix;
  };
  const Case cases[] = {
      {{"/home/u/a.txt"}, "/home/u"},
      {{"/home/u/docs/a.txt", "/home/u/docs/b.txt"}, "/home/u"},
      {{"/home/u/pics/1.jpg", "/home/u/pics/2.jpg", "/home/u/pics/old/3.jpg"}, "/home/u"},
      // Only depths count: the second file is not below the prefix, and sending it fails later.
      {{"/home/u/x/a", "/home/u/y/z/b"}, "/home/u/x"},
      {{"/home/u/a/1", "/home/u/b/c/2", "/x"}, "/"},
      {{"a.txt", "b.txt"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // The file count in the message shows which row failed, since the rows carry no label.
    EXPECT_EQ(compute_prefix(c.files), c.prefix) << c.files.size() << " files";
  }
}

TEST(RelativeName, StripsThePrefixComponentByComponent) {
  struct Case {
    std::filesystem::path path, prefix;
    std::string name;
  };
  const Case cases[] = {
      {"/home/u/a.txt", "/home/u", "a.txt"},
      {"/home/u/docs/a.txt", "/home/u", "docs/a.txt"},
      {"/home/u/docs/a.txt", "/home/u/", "docs/a.txt"},
      {"a.txt", "", "a.txt"},
      {"dir/a.txt", "", "dir/a.txt"},
      // Files directly under the root: the name stays relative.
      {"/a.txt", "", "a.txt"},
  };
  for (const auto& c : cases) {
    auto name = from_path(c.path, c.prefix);
    // Asserting stops this case before the dereference below when no name came back.
    ASSERT_TRUE(name) << c.path;
    EXPECT_EQ(*name, c.name) << c.path;
  }
  EXPECT_FALSE(from_path("/home/u/y/b", "/home/u/x"));
  // The text /home/u is a leading substring of /home/ux, yet the components differ, so no name
  // results.
  EXPECT_FALSE(from_path("/home/ux/b", "/home/u"));
}

}  // namespace
}  // namespace skyloom::wire_name
