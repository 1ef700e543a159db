/*
 * Checks the read-only answer for a folder against real file systems. One source of that answer is
 * an extended attribute naming the disk image attached at a folder, the other is a mount's own
 * read-only flag. The mount is made in a forked child, whose exit status carries the answer back
 * to the parent, which passes, fails or skips on it.
 */
#include "platform/read_only_volume.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/testing/temporary_folder.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;

// What the child of readOnlyInOwnMountNamespace reports.
constexpr int kReadOnly = 0;
constexpr int kWritable = 1;
// Differs from both answers, so a refused mount leads to a skip and not to a verdict.
constexpr int kNoMountNamespace = 77;

// Bind-mounts `folder` read-only onto itself in a mount namespace of a child's own, so nothing
// outside the child sees it, and asks the seam there; the child's answer.
int readOnlyInOwnMountNamespace(const fs::path& folder) {
  pid_t child = ::fork();
  if (child == 0) {
    // The order matters: the namespace comes first, then private propagation so later mounts do
    // not travel back out, then the bind. The read-only flag needs the separate remount because
    // Linux ignores it on the first bind call.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::_exit(kNoMountNamespace);
    }
    ::_exit(volumeIsReadOnly(folder / "inside") ? kReadOnly : kWritable);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which matches no code above and so fails the test.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReadOnlyVolumeTest, AWritableFolderIsNotReadOnly) {
  testing::TemporaryFolder folder;
  EXPECT_FALSE(volumeIsReadOnly(folder.path()));
  EXPECT_EQ(attachedVolumeContaining(folder.path()), std::nullopt);
}

TEST(ReadOnlyVolumeTest, AnAttachedImageMarksItsFolderAndEverythingBelow) {
  testing::TemporaryFolder folder;
  fs::path mount = folder.path() / "staging" / "mount";
  fs::create_directories(mount / "Tessel.app" / "Contents");
  std::string image = "/tmp/Tessel-1.2.3.dmg";
  ASSERT_EQ(::setxattr(mount.c_str(), kAttachedImageAttribute, image.data(), image.size(), 0), 0);

  EXPECT_EQ(attachedDiskImage(mount), fs::path(image));
  // Only the marked folder itself answers here, while attachedVolumeContaining climbs to it from
  // below.
  EXPECT_EQ(attachedDiskImage(mount / "Tessel.app"), std::nullopt);
  EXPECT_EQ(attachedVolumeContaining(mount / "Tessel.app" / "Contents"), mount);
  // Tessel.app/.. is mount, the next .. is staging, and mount leads back, so the dots must be
  // resolved.
  EXPECT_EQ(attachedVolumeContaining(mount / "Tessel.app" / ".." / ".." / "mount"), mount);
  EXPECT_TRUE(volumeIsReadOnly(mount));
  EXPECT_TRUE(volumeIsReadOnly(mount / "Tessel.app" / "Contents"));
  EXPECT_FALSE(volumeIsReadOnly(folder.path() / "staging"));
}

TEST(ReadOnlyVolumeTest, AFileSystemMountedReadOnlyReportsItself) {
  testing::TemporaryFolder folder;
  fs::create_directory(folder.path() / "inside");
  int answer = readOnlyInOwnMountNamespace(folder.path());
  if (answer == kNoMountNamespace) GTEST_SKIP() << "no mount namespace may be made here";
  EXPECT_EQ(answer, kReadOnly);
  // The parent still sees a writable folder, since the mount stayed in the child's namespace.
  EXPECT_FALSE(volumeIsReadOnly(folder.path() / "inside"));
}

TEST(ReadOnlyVolumeTest, AFlagThatCannotBeReadThrows) {
  testing::TemporaryFolder folder;
  EXPECT_THROW(volumeIsReadOnly(folder.path() / "missing"), std::system_error);
}

}  // namespace
}  // namespace tessel::platform
