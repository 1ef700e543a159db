/*
 * Runs writeFileAtomically in fresh temporary folders and checks the content, the mode bits and
 * the exact set of folder entries afterwards. Comparing the whole set is what reveals a temporary
 * file left behind, on success as well as on failure. UmaskGuard fixes the umask where a mode is
 * expected, so the results do not depend on the environment the tests run in.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;

// Sets the umask for a scope and then restores the previous one. The umask belongs to the whole
// process, so other threads creating files meanwhile are affected too.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

using tessel::testing::entriesOf;
using tessel::testing::modeOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;

TEST(AtomicFileTest, NewFileIsOwnerOnlyWithNoTemporaryLeft) {
  testing::TemporaryFolder folder;
  UmaskGuard umask(022);
  fs::path target = folder.path() / "token";

  // The length keeps the embedded NUL: 6 bytes, the NUL and 8 more make 15. Without it the string
  // would end after 6.
  writeFileAtomically(target, std::string("secret\0with nul", 15));

  EXPECT_EQ(readFile(target), std::string("secret\0with nul", 15));
  EXPECT_EQ(modeOf(target), 0600);
  EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"token"});
}

TEST(AtomicFileTest, ReplacesAnExistingFileWithTheAskedModeWhateverTheUmask) {
  testing::TemporaryFolder folder;
  UmaskGuard umask(077);
  fs::path target = folder.path() / "kestrel.env";
  writeFile(target, "OLD=1\nlonger old content\n");
  ::chmod(target.c_str(), 0600);

  // A umask of 077 would cut 0644 down to 0600 at creation, and the old file has 0600 too, so
  // finding 0644 shows that neither decides the mode. The new text is shorter than the old, so a
  // leftover tail would show.
  writeFileAtomically(target, "NEW=2\n", AtomicWriteOptions{.mode = 0644, .syncToDisk = false});

  EXPECT_EQ(readFile(target), "NEW=2\n");
  EXPECT_EQ(modeOf(target), 0644);
  EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"kestrel.env"});
}

TEST(AtomicFileTest, ASymbolicLinkAtTheTargetIsReplacedNotFollowed) {
  testing::TemporaryFolder folder;
  fs::path elsewhere = folder.path() / "elsewhere";
  writeFile(elsewhere, "untouched");
  fs::path target = folder.path() / "token";
  fs::create_symlink(elsewhere, target);

  // Opening the target for writing would follow the link and overwrite the other file.
  writeFileAtomically(target, "new");

  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(readFile(elsewhere), "untouched");
}

TEST(AtomicFileTest, FailedRenameRemovesTheTemporaryAndThrows) {
  testing::TemporaryFolder folder;
  fs::path target = folder.path() / "occupied";
  fs::create_directory(target);
  writeFile(target / "inside", "keep");

  // A file cannot be renamed onto a folder, so the write gets as far as its replacing step and has
  // a temporary to clean up.
  try {
    writeFileAtomically(target, "bytes");
    FAIL() << "the rename onto a non-empty folder succeeded";
  } catch (const AtomicWriteError& error) {
    EXPECT_EQ(error.code(), std::errc::is_a_directory) << error.what();
    EXPECT_EQ(error.step, AtomicWriteStep::replaceTarget);
  }

  EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"occupied"});
  EXPECT_EQ(readFile(target / "inside"), "keep");
}

TEST(AtomicFileTest, MissingParentFailsUnlessAskedToCreateIt) {
  testing::TemporaryFolder folder;
  fs::path target = folder.path() / "Library" / "Preferences" / "app.json";

  try {
    writeFileAtomically(target, "{}");
    FAIL() << "wrote into a missing folder";
  } catch (const AtomicWriteError& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << error.what();
    EXPECT_EQ(error.step, AtomicWriteStep::createTemporary);
  }
  EXPECT_TRUE(entriesOf(folder.path()).empty());

  // Created folders get what the umask leaves, except that the owner keeps rwx even under a
  // umask that takes the owner's write bit.
  UmaskGuard umask(0222);
  ::chmod(folder.path().c_str(), 0750);
  // A umask of 0222 leaves 0555 of 0777, and adding the owner's 0700 gives the 0755 expected
  // below.
  writeFileAtomically(target, "{}", AtomicWriteOptions{.createParents = true});

  EXPECT_EQ(readFile(target), "{}");
  EXPECT_EQ(modeOf(folder.path() / "Library"), 0755);
  EXPECT_EQ(modeOf(folder.path() / "Library" / "Preferences"), 0755);
  // A folder that already existed keeps its mode.
  EXPECT_EQ(modeOf(folder.path()), 0750);
}

TEST(AtomicFileTest, APrivateFolderIsOwnerOnlyAndItsParentsAreNot) {
  testing::TemporaryFolder folder;
  fs::path product = folder.path() / "Library" / "Application Support" / "app.tessel";
  UmaskGuard umask(022);

  // Only the folder that directly holds the file becomes 0700; the two created above it get 0777
  // less 022, which is 0755.
  writeFileAtomically(product / "kestrel.env", "A=1\n",
                      AtomicWriteOptions{.createParents = true, .privateFolder = true});
  EXPECT_EQ(modeOf(folder.path() / "Library"), 0755);
  EXPECT_EQ(modeOf(folder.path() / "Library" / "Application Support"), 0755);
  EXPECT_EQ(modeOf(product), 0700);

  // An existing folder is never changed, private or not.
  ::chmod(product.c_str(), 0750);
  writeFileAtomically(product / "kestrel.env", "A=2\n",
                      AtomicWriteOptions{.createParents = true, .privateFolder = true});
  EXPECT_EQ(modeOf(product), 0750);
  EXPECT_EQ(readFile(product / "kestrel.env"), "A=2\n");
}

TEST(AtomicFileTest, AParentThatIsAFileFails) {
  testing::TemporaryFolder folder;
  writeFile(folder.path() / "plain", "x");

  // Only the type std::system_error is asked for, so the test leaves the code and the failing step
  // open.
  EXPECT_THROW(writeFileAtomically(folder.path() / "plain" / "child", "x",
                                   AtomicWriteOptions{.createParents = true}),
               std::system_error);
  EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"plain"});
}

}  // namespace
}  // namespace tessel::platform
