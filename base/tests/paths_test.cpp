/*
 * Tests the path helpers, which differ in how they treat links. standardisedPath works by name and
 * leaves links in place, resolvedPath follows them and needs the target to exist, and somethingAt
 * looks at the entry itself. isPlainPathElement judges only the characters of a name. Tests that
 * need real entries build them in a TemporaryFolder.
 */
#include "base/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/testing/temporary_folder.h"

namespace tessel::base {
namespace {

namespace fs = std::filesystem;

TEST(StandardisedPathTest, RemovesDotsByNameAndTheTrailingSeparator) {
  struct Case {
    const char* path;
    const char* standardised;
  };
  // In the last case the first ".." cancels a and the second has nothing left above the root to
  // remove, so /b remains.
  for (const Case& c : {Case{"/a/./b/../c/", "/a/c"}, Case{"/", "/"}, Case{"//a//b//", "/a/b"},
                        Case{"/..", "/"}, Case{"/a/b/..", "/a"}, Case{"/a/../../b", "/b"}}) {
    EXPECT_EQ(standardisedPath(c.path).string(), c.standardised) << c.path;
  }
}

TEST(StandardisedPathTest, TakesARelativePathAgainstTheCurrentFolderAndKeepsLinks) {
  tessel::testing::TemporaryFolder folder;
  fs::create_directory(folder.path() / "real");
  fs::create_directory_symlink(folder.path() / "real", folder.path() / "link");
  // The current folder belongs to the whole process, so it is put back before the checks and
  // before the temporary folder is deleted.
  fs::path previous = fs::current_path();
  fs::current_path(folder.path());
  // Neither x nor y exists, which does not matter when dots are removed by name.
  fs::path relative = standardisedPath("link/x/../y");
  fs::path empty = standardisedPath("");
  fs::current_path(previous);

  // The system may report the current folder with links resolved, so the expected paths start from
  // the canonical one.
  fs::path resolvedFolder = fs::canonical(folder.path());
  EXPECT_EQ(relative, resolvedFolder / "link/y");
  EXPECT_EQ(empty, resolvedFolder);
}

TEST(ResolvedPathTest, FollowsALinkChainThenStandardises) {
  tessel::testing::TemporaryFolder folder;
  fs::path root = fs::canonical(folder.path());
  fs::create_directories(root / "real/inner");
  fs::create_directory_symlink(root / "real", root / "first");
  // A relative link to a link: the chain is followed to its end.
  fs::create_directory_symlink("first", root / "second");

  EXPECT_EQ(resolvedPath(root / "second/./inner/"), root / "real/inner");
  // The links are followed before ".." is applied: second/inner is real/inner, whose parent is
  // real.
  EXPECT_EQ(resolvedPath(root / "second/inner/.."), root / "real");
  EXPECT_EQ(resolvedPath("/"), fs::path("/"));
}

TEST(ResolvedPathTest, GivesNoneForWhatCannotBeResolved) {
  tessel::testing::TemporaryFolder folder;
  fs::path root = fs::canonical(folder.path());
  // A link can be created before its target exists, which lets the two point at each other.
  fs::create_symlink(root / "loop-b", root / "loop-a");
  fs::create_symlink(root / "loop-a", root / "loop-b");
  fs::create_symlink(root / "missing", root / "dangling");

  EXPECT_EQ(resolvedPath(root / "missing"), std::nullopt);
  EXPECT_EQ(resolvedPath(root / "dangling"), std::nullopt);
  EXPECT_EQ(resolvedPath(root / "loop-a"), std::nullopt);
}

TEST(SomethingAtTest, CountsEveryKindOfEntryADanglingLinkIncluded) {
  tessel::testing::TemporaryFolder folder;
  const fs::path root = folder.path();
  fs::create_directory(root / "folder");
  fs::create_symlink(root / "gone", root / "dangling");

  EXPECT_TRUE(somethingAt(root / "folder"));
  EXPECT_TRUE(somethingAt(root / "dangling"));
  EXPECT_FALSE(somethingAt(root / "gone"));
  // A missing parent folder gives false too, not an exception.
  EXPECT_FALSE(somethingAt(root / "gone" / "below"));
}

TEST(PlainPathElementTest, AcceptsOnlyOneEntryOfAFolder) {
  using namespace std::string_view_literals;
  for (std::string_view name : {"a"sv, "0123abcdef"sv, ".hidden"sv, "..."sv, "a b"sv}) {
    EXPECT_TRUE(isPlainPathElement(name)) << name;
  }
  // The sv suffix keeps the full length, so the last name really holds a NUL. The backslash is
  // refused as well, although POSIX allows it in file names.
  for (std::string_view name : {""sv, "."sv, ".."sv, "/"sv, "../x"sv, "a/b"sv, "a\\b"sv, "a\0b"sv}) {
    EXPECT_FALSE(isPlainPathElement(name)) << name;
  }
}

}  // namespace
}  // namespace tessel::base
