/*
 * Tests reading owner-only files and creating or checking owner-only folders, using real files
 * with real modes in a temporary folder. Paths that break a rule raise TesselPrivateFileError,
 * while failures of the platform in the folder calls come through as std::system_error. Most
 * refusal cases change one property of an otherwise acceptable file or folder, so the refusal can
 * be put down to that property. The tests of foreign owners run only as root.
 */
#include "config/private_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"

namespace tessel::config {
namespace {

namespace fs = std::filesystem;

// Needs only to differ from root, since the tests that use it are skipped for other users.
constexpr uid_t kOtherUser = 65534;

using tessel::testing::modeOf;
using tessel::testing::writeFile;

class PrivateFilesTest : public ::testing::Test {
 protected:
  fs::path root() const { return folder_.path(); }

  tessel::testing::TemporaryFolder folder_;
};

TEST_F(PrivateFilesTest, ReadsAnOwnerOnlyFileUpToTheLimit) {
  std::string limit(TesselPrivateFiles::kMaximumPrivateFileSize, 'k');
  // The limit is inclusive: a file of exactly this size is read whole, and one byte more is
  // refused in the cases below.
  writeFile(root() / "limit", limit, 0600);
  EXPECT_EQ(TesselPrivateFiles::readPrivate(root() / "limit"), limit);
  writeFile(root() / "empty", "", 0600);
  // An empty file is a valid result and not an error.
  EXPECT_EQ(TesselPrivateFiles::readPrivate(root() / "empty"), "");
  // A path that reaches the file by name through "." and ".." is still the file.
  fs::create_directory(root() / "sub");
  // The folder "sub" has to exist, because the system resolves ".." by passing through it. Dots in
  // a path are accepted; links are not.
  EXPECT_EQ(TesselPrivateFiles::readPrivate(root() / "sub" / ".." / "." / "empty"), "");
}

struct RefusedCase {
  const char* name;
  // Lays out something at the returned path under the given folder.
  std::function<fs::path(const fs::path&)> make;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class PrivateFileRefusalTest : public PrivateFilesTest,
                               public ::testing::WithParamInterface<RefusedCase> {};

// A missing file counts as a refusal here too, whereas checkPrivateDirectory reports a missing
// folder with the platform's error.
TEST_P(PrivateFileRefusalTest, RefusesWithUnsafePath) {
  fs::path target = GetParam().make(root());
  // Starts after the layout is made, so that writing the large file doesn't count towards the
  // time.
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(TesselPrivateFiles::readPrivate(target), TesselPrivateFileError);
  // Nothing may wait, a named pipe without a writer included.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateFileRefusalTest,
    ::testing::Values(
        RefusedCase{"OneByteOverTheLimit",
                    [](const fs::path& root) {
                      writeFile(root / "big",
                                std::string(TesselPrivateFiles::kMaximumPrivateFileSize + 1, 'k'),
                                0600);
                      return root / "big";
                    }},
        RefusedCase{"Mode0400",
                    [](const fs::path& root) {
                      // Mode 0400 is stricter than 0600 and is still refused, so the check isn't
                      // only about access for group and others.
                      writeFile(root / "f", "secret", 0400);
                      return root / "f";
                    }},
        RefusedCase{"Mode0640",
                    [](const fs::path& root) {
                      writeFile(root / "f", "secret", 0640);
                      return root / "f";
                    }},
        RefusedCase{"Mode0700",
                    [](const fs::path& root) {
                      writeFile(root / "f", "secret", 0700);
                      return root / "f";
                    }},
        RefusedCase{"LinkAsTheFile",
                    [](const fs::path& root) {
                      // The target alone would be accepted, so the refusal can only come from the
                      // link at the end of the path.
                      writeFile(root / "real", "secret", 0600);
                      fs::create_symlink(root / "real", root / "link");
                      return root / "link";
                    }},
        RefusedCase{"LinkedFolderOnThePath",
                    [](const fs::path& root) {
                      // The last element is a plain 0600 file; the link stands earlier in the
                      // path. A check of the final element alone would miss it.
                      fs::create_directory(root / "real");
                      writeFile(root / "real" / "f", "secret", 0600);
                      fs::create_directory_symlink(root / "real", root / "linked");
                      return root / "linked" / "f";
                    }},
        RefusedCase{"NamedPipe",
                    [](const fs::path& root) {
                      // EXPECT and not ASSERT, because ASSERT returns without a value and this
                      // function must return a path.
                      EXPECT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
                      return root / "pipe";
                    }},
        RefusedCase{"Folder",
                    [](const fs::path& root) {
                      // The folder gets 0600, the mode accepted for a file, so that its kind and
                      // not its mode is what gets refused.
                      fs::create_directory(root / "d");
                      ::chmod((root / "d").c_str(), 0600);
                      return root / "d";
                    }},
        RefusedCase{"Missing", [](const fs::path& root) { return root / "missing"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrivateFilesTest, RefusesAFileOfAnotherOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  // Root can open this file whatever its owner, so the refusal has to come from comparing owners
  // and not from a failed open.
  writeFile(root() / "foreign", "secret", 0600);
  ASSERT_EQ(::chown((root() / "foreign").c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_THROW(TesselPrivateFiles::readPrivate(root() / "foreign"), TesselPrivateFileError);
}

TEST_F(PrivateFilesTest, CreatesAnOwnerOnlyFolder) {
  fs::path folder = root() / "private";
  TesselPrivateFiles::createPrivateDirectory(folder);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(modeOf(folder), 0700u);
  // An existing sound folder is accepted again.
  EXPECT_NO_THROW(TesselPrivateFiles::createPrivateDirectory(folder));
  EXPECT_NO_THROW(TesselPrivateFiles::checkPrivateDirectory(folder));
}

TEST_F(PrivateFilesTest, CreateUnderAUmaskThatTakesOwnerBits) {
  // This mask would turn a requested 0700 into 0500, as 0700 & ~0277 = 0500. Creation therefore
  // has to set the mode again afterwards. The mask belongs to the whole process, so it is put back
  // before anything else is checked.
  mode_t previous = ::umask(0277);
  fs::path folder = root() / "private";
  EXPECT_NO_THROW(TesselPrivateFiles::createPrivateDirectory(folder));
  ::umask(previous);
  EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(PrivateFilesTest, CreateDoesNotRepairAnOpenFolder) {
  fs::path folder = root() / "open";
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_THROW(TesselPrivateFiles::createPrivateDirectory(folder), TesselPrivateFileError);
  // The refusal must leave the mode as it was: an existing folder is judged and never tightened.
  EXPECT_EQ(modeOf(folder), 0755u);
}

TEST_F(PrivateFilesTest, CreateWithAMissingParentFailsWithThePlatformError) {
  // The order of the handlers matters: the refusal type is caught first, so it can't pass as a
  // platform error even if it derives from std::system_error.
  try {
    TesselPrivateFiles::createPrivateDirectory(root() / "missing" / "private");
    FAIL() << "created";
  } catch (const TesselPrivateFileError&) {
    FAIL() << "refused as unsafe instead of passing the platform error on";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  // The missing parent must not be created along the way.
  EXPECT_FALSE(fs::exists(root() / "missing"));
}

TEST_F(PrivateFilesTest, CreateInsideASetgidFolderIsAccepted) {
  fs::path parent = root() / "shared";
  fs::create_directory(parent);
  ASSERT_EQ(::chmod(parent.c_str(), 02755), 0);
  // A file system may drop the setgid bit without an error from chmod. The rest would then test
  // nothing, so it stops here.
  ASSERT_EQ(modeOf(parent) & S_ISGID, mode_t(S_ISGID)) << "the file system ignores setgid";
  fs::path folder = parent / "private";
  EXPECT_NO_THROW(TesselPrivateFiles::createPrivateDirectory(folder));
  // On Linux a new folder takes setgid from its parent. The result is 02700, which must be
  // accepted although it isn't exactly 0700.
  EXPECT_EQ(modeOf(folder), mode_t(02700)) << "the folder should inherit setgid";
}

TEST_F(PrivateFilesTest, CheckRefusesUnsafeFolders) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
  };
  // Returns a function that holds its own copy of the mode, because it runs after this call has
  // ended. Sticky and setuid are refused below, unlike setgid.
  auto folderWithMode = [](mode_t mode) {
    return [mode](const fs::path& root) {
      // The number is written in decimal, so 0750 gives "mode488". The names must differ because
      // all the cases share one root.
      fs::path folder = root / ("mode" + std::to_string(mode));
      fs::create_directory(folder);
      // Set with chmod because the process's umask would otherwise take bits from the mode.
      EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
      return folder;
    };
  };
  const std::vector<Case> cases = {
      {"0750", folderWithMode(0750)},
      {"0500", folderWithMode(0500)},
      {"sticky", folderWithMode(01700)},
      {"setuid", folderWithMode(04700)},
      {"link to a sound folder",
       [](const fs::path& root) {
         fs::create_directory(root / "sound");
         ::chmod((root / "sound").c_str(), 0700);
         fs::create_directory_symlink(root / "sound", root / "link");
         return root / "link";
       }},
      {"linked folder on the path",
       [](const fs::path& root) {
         // Only the inner folder gets 0700; the path to it runs through a link, which is enough
         // for a refusal.
         fs::create_directories(root / "real" / "inner");
         ::chmod((root / "real" / "inner").c_str(), 0700);
         fs::create_directory_symlink(root / "real", root / "via");
         return root / "via" / "inner";
       }},
      {"regular file",
       [](const fs::path& root) {
         // The file gets 0700, the right mode for a folder, so only its kind can be refused.
         writeFile(root / "file", "", 0700);
         return root / "file";
       }},
  };
  for (const Case& c : cases) {
    fs::path target = c.make(root());
    EXPECT_THROW(TesselPrivateFiles::checkPrivateDirectory(target), TesselPrivateFileError)
        << c.name;
  }
}

TEST_F(PrivateFilesTest, CheckPassesPlatformErrorsOn) {
  EXPECT_THROW(TesselPrivateFiles::checkPrivateDirectory(root() / "missing"), std::system_error);
}

TEST_F(PrivateFilesTest, CheckRefusesAFolderOfAnotherOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  fs::path folder = root() / "foreign";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  // The mode stays 0700, so the owner is the only thing wrong with the folder.
  ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_THROW(TesselPrivateFiles::checkPrivateDirectory(folder), TesselPrivateFileError);
}

}  // namespace
}  // namespace tessel::config
