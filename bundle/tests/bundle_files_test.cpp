/*
 * Checks how bundle files are written and read, with inode, time and mode as evidence. A write
 * returns whether it replaced the file: equal content keeps the file and corrects only its mode,
 * while other content or a link leads to a new file.
 */
#include "bundle/bundle_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/testing/temporary_folder.h"

namespace tessel::bundle {
namespace {

namespace fs = std::filesystem;

// Uses lstat so that a link is described itself, not its target.
struct stat statOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st;
}

TEST(BundleFilesTest, SameContentIsLeftInPlaceWithOnlyItsModeCorrected) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "a" / "b" / "Info.plist";
  // The folders a and b do not exist yet; the write creates them.
  EXPECT_TRUE(writeFileIfChanged(file, "one", 0644));
  EXPECT_EQ(readWholeFile(file), "one");
  auto first = statOf(file);
  EXPECT_EQ(first.st_mode & 07777, 0644u);

  EXPECT_FALSE(writeFileIfChanged(file, "one", 0755));
  auto second = statOf(file);
  // The same inode and time prove that the mode was changed without rewriting.
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  EXPECT_EQ(second.st_mode & 07777, 0755u);

  EXPECT_TRUE(writeFileIfChanged(file, "two", 0644));
  EXPECT_EQ(readWholeFile(file), "two");
  // A new inode means the file was replaced, not overwritten in place.
  EXPECT_NE(statOf(file).st_ino, first.st_ino);
}

TEST(BundleFilesTest, ALinkInPlaceIsReplacedNotWrittenThrough) {
  testing::TemporaryFolder folder;
  fs::path outside = folder.path() / "outside";
  writeFileIfChanged(outside, "same", 0644);
  fs::path link = folder.path() / "link";
  fs::create_symlink(outside, link);

  // The content read through the link is already equal, so the link itself has to count as a
  // difference.
  EXPECT_TRUE(writeFileIfChanged(link, "same", 0644));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(readWholeFile(link), "same");
  EXPECT_EQ(readWholeFile(outside), "same");
}

TEST(BundleFilesTest, ReadingAMissingFileThrows) {
  testing::TemporaryFolder folder;
  try {
    readWholeFile(folder.path() / "missing");
    // Reached only when the read returns without throwing.
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

}  // namespace
}  // namespace tessel::bundle
