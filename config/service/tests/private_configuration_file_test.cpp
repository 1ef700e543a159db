/*
 * Checks the guarded read and the atomic write of a private file against a real temporary folder.
 * The refusal cases lay out one item, read it and compare the message, while a missing file is
 * expected to surface as a system error instead. The write cases look at the bytes, the mode bits
 * and the hidden temporaries left beside the target, both after success and after failures staged
 * through the file system itself.
 */
#include "config/service/private_configuration_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "base/testing/case_name.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/format.h"
#include "config/messages.h"
#include "config/testing/test_runtime_context.h"
#include "config/validation_error.h"

namespace tessel::config {
namespace {

namespace fs = std::filesystem;

// Given as owner and group in the test that runs only as root; it has to differ from the effective
// user, which is 0 there.
constexpr uid_t kOtherUser = 65534;

using tessel::testing::modeOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;

// The names in `folder` that start with ".<name>.tmp.".
std::vector<std::string> temporariesOf(const fs::path& folder, const std::string& name) {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string file = entry.path().filename().string();
    // For kestrel.env the prefix is ".kestrel.env.tmp.", so the target itself, which has no
    // leading dot, is not counted.
    if (file.starts_with("." + name + ".tmp.")) found.push_back(file);
  }
  return found;
}

class PrivateConfigurationFileTest : public ::testing::Test {
 protected:
  fs::path root() const { return folder_.path(); }

  tessel::testing::TemporaryFolder folder_;
  testing::TestRuntimeContext context_;
};

// The message readPrivateRegularFile refuses `file` with; empty when it reads it.
std::string readRefusal(const fs::path& file) {
  // Only a ValidationError is turned into text. A system error leaves the helper and fails the
  // calling test, so it cannot pass for a refusal.
  try {
    readPrivateRegularFile(file);
  } catch (const ValidationError& error) {
    return error.message;
  }
  return "";
}

TEST_F(PrivateConfigurationFileTest, ReadsTheUsersOwnFileWhateverTheOwnerBits) {
  for (mode_t mode : {0600, 0400, 0700}) {
    // The mode goes into the name in decimal, so 0600 gives kestrel-384.env. With a file for each
    // mode, the read-only 0400 one is not reopened for writing by a later round.
    fs::path file = root() / ("kestrel-" + std::to_string(mode) + ".env");
    writeFile(file, "KESTREL_PORT=8765\n", mode);
    EXPECT_EQ(readPrivateRegularFile(file), "KESTREL_PORT=8765\n") << std::oct << mode;
  }
}

struct RefusedCase {
  const char* name;
  // Lays out the item to read under the folder and returns its path.
  std::function<fs::path(const fs::path&)> make;
  // A view, so the text behind it must outlive the case.
  std::string_view message;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// Each parameter gets its own fixture and so a new folder, which lets the cases share the names
// kestrel.env and link.env.
class ReadRefusalTest : public PrivateConfigurationFileTest,
                        public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ReadRefusalTest, RefusesWithItsMessage) {
  fs::path file = GetParam().make(root());
  // Taken after the item is laid out, so that only the read counts toward the limit. A plain open
  // of a pipe for reading blocks until a writer comes.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(readRefusal(file), GetParam().message);
  // A named pipe without a writer must not hold the caller.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

fs::path fileWithMode(const fs::path& folder, mode_t mode) {
  fs::path file = folder / "kestrel.env";
  writeFile(file, "KESTREL_PORT=8765\n", mode);
  return file;
}

// The first four cases each grant one more bit or two to group or others on a regular file; 0601
// shows that an execute bit alone is enough. The other four are about the kind of item.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRefusalTest,
    ::testing::Values(
        RefusedCase{"group may read", [](const fs::path& f) { return fileWithMode(f, 0640); },
                    kKestrelConfigurationPermissionsTooBroad},
        RefusedCase{"others may read", [](const fs::path& f) { return fileWithMode(f, 0604); },
                    kKestrelConfigurationPermissionsTooBroad},
        RefusedCase{"group may write", [](const fs::path& f) { return fileWithMode(f, 0660); },
                    kKestrelConfigurationPermissionsTooBroad},
        RefusedCase{"others may execute", [](const fs::path& f) { return fileWithMode(f, 0601); },
                    kKestrelConfigurationPermissionsTooBroad},
        RefusedCase{"a link to a valid file",
                    [](const fs::path& f) {
                      // At 0600 the target would be accepted under its own path, so the refusal
                      // can only come from the link.
                      fs::path target = fileWithMode(f, 0600);
                      fs::create_symlink(target, f / "link.env");
                      return f / "link.env";
                    },
                    kKestrelConfigurationNotRegularFile},
        RefusedCase{"a dangling link",
                    [](const fs::path& f) {
                      // Nothing exists at the link's target, yet the expected result is a refusal
                      // of the link and not a missing-file error.
                      fs::create_symlink(f / "missing", f / "link.env");
                      return f / "link.env";
                    },
                    kKestrelConfigurationNotRegularFile},
        RefusedCase{"a folder",
                    [](const fs::path& f) {
                      // Mode 0700 gives group and others nothing, which leaves the kind of item as
                      // the ground for refusal.
                      fs::create_directory(f / "kestrel.env");
                      ::chmod((f / "kestrel.env").c_str(), 0700);
                      return f / "kestrel.env";
                    },
                    kKestrelConfigurationNotRegularFile},
        RefusedCase{"a named pipe without a writer",
                    [](const fs::path& f) {
                      EXPECT_EQ(::mkfifo((f / "kestrel.env").c_str(), 0600), 0);
                      return f / "kestrel.env";
                    },
                    kKestrelConfigurationNotRegularFile}),
    ::tessel::testing::NamedCase());

TEST_F(PrivateConfigurationFileTest, RefusesAnotherAccountsFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  // Owner-only bits, so that after the chown the owner is the one thing wrong with the file.
  fs::path file = fileWithMode(root(), 0600);
  ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(readRefusal(file), kKestrelConfigurationForeignOwner);
}

TEST_F(PrivateConfigurationFileTest, PassesOnAMissingFile) {
  try {
    readPrivateRegularFile(root() / "kestrel.env");
    FAIL() << "a missing file was read";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

TEST_F(PrivateConfigurationFileTest, WritesOwnerOnlyAndLeavesNoTemporary) {
  fs::path folder = root() / "Library" / "Application Support" / "Tessel";
  fs::path target = folder / "kestrel.env";
  // The mask belongs to the whole process, so it is put back right after the write. Under 022 a
  // folder created with 0777 comes out as 0755, the mode expected below for the folders above the
  // product's.
  mode_t umask = ::umask(022);
  writePrivateAtomically("KESTREL_PORT='9000'\n", target);
  ::umask(umask);
  EXPECT_EQ(readFile(target), "KESTREL_PORT='9000'\n");
  EXPECT_EQ(modeOf(target), 0600);
  // The product folder is made private; Library and the folders above it are not the product's.
  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(root() / "Library"), 0755);
  EXPECT_EQ(modeOf(root() / "Library" / "Application Support"), 0755);

  // Replacing a file that was too open gives a new, owner-only file.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  // The read refuses a file that others may read, but the write accepts such a target, because a
  // new file takes its place.
  writePrivateAtomically("KESTREL_PORT='9001'\n", target);
  EXPECT_EQ(readFile(target), "KESTREL_PORT='9001'\n");
  EXPECT_EQ(modeOf(target), 0600);
  EXPECT_TRUE(temporariesOf(folder, "kestrel.env").empty());
}

TEST_F(PrivateConfigurationFileTest, AFailedRenameCarriesTheSystemText) {
  fs::path target = root() / "kestrel.env";
  // Renaming a file onto a folder fails with EISDIR. The child lets the test see that the folder
  // was left as it was.
  fs::create_directories(target / "occupied");
  try {
    writePrivateAtomically("KESTREL_PORT='9000'\n", target);
    FAIL() << "the rename onto a non-empty folder succeeded";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.message,
              formatMessage(kUnableToReplaceKestrelConfiguration, {std::strerror(EISDIR)}));
  }
  EXPECT_TRUE(fs::is_directory(target / "occupied"));
  // By the time the rename fails the temporary exists, so the error path has to remove it.
  EXPECT_TRUE(temporariesOf(root(), "kestrel.env").empty());
}

TEST_F(PrivateConfigurationFileTest, ATemporaryThatCannotBeMadeHasItsMessage) {
  // The temporary's name adds 42 characters, which takes it past the longest name a folder
  // entry may have although the target's own name fits.
  std::string name(230, 'k');
  // 230 + 42 = 272, over the 255 that common file systems allow, so the write fails before it can
  // touch the target.
  fs::path target = root() / name;
  writeFile(target, "old", 0600);
  try {
    writePrivateAtomically("new", target);
    FAIL() << "a temporary with an overlong name was made";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.message, kUnableToCreateTemporaryKestrelConfiguration);
  }
  EXPECT_EQ(readFile(target), "old");
}

TEST_F(PrivateConfigurationFileTest, AStaleTemporaryStaysUntouched) {
  fs::path target = root() / "kestrel.env";
  // Carries the same prefix as the write's own temporaries, so a cleanup that went by prefix would
  // delete it.
  std::string stale = ".kestrel.env.tmp.0F1E2D3C-4B5A-4968-8776-655443322110";
  writeFile(root() / stale, "half written", 0600);
  writePrivateAtomically("KESTREL_PORT='9000'\n", target);
  EXPECT_EQ(readFile(target), "KESTREL_PORT='9000'\n");
  EXPECT_EQ(readFile(root() / stale), "half written");
  // Exactly the stale name remains, which also shows that the write's own temporary is gone.
  EXPECT_EQ(temporariesOf(root(), "kestrel.env"), std::vector<std::string>{stale});
}

TEST_F(PrivateConfigurationFileTest, AFolderThatCannotBeMadePassesOnAsTheSystemError) {
  // A regular file stands where a parent folder is needed, so creating the folders fails even for
  // root.
  writeFile(root() / "Library", "a file where a folder belongs", 0600);
  EXPECT_THROW(writePrivateAtomically("x", root() / "Library" / "Tessel" / "kestrel.env"),
               std::system_error);
}

}  // namespace
}  // namespace tessel::config
