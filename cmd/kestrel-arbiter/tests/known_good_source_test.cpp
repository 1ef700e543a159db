/*
 * Tests the checks by which an arbiter decides that it is the program the transaction names. Path
 * comparison and the hash of the running image are tested on their own, then the standalone checks
 * on a fixture journal with made-up paths and versions. An arbiter is described by its path and
 * version, so no second process is started.
 */
#include "cmd/kestrel-arbiter/known_good_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "cmd/kestrel-arbiter/own_executable.h"
#include "internal/updateengine/tests/journal_fixture.h"

namespace tessel::arbitercmd {
namespace {

namespace fs = std::filesystem;

struct SamePathCase {
  std::string first;
  std::string second;
  bool same;
};

// Paths are compared as text after cleaning: in /a/./b//c/../kestrel-arbiter the dot and the
// doubled slash go and c/.. cancels out, leaving /a/b/kestrel-arbiter. A relative path counts from
// the current folder, but an empty one does not stand for that folder.
TEST(SamePathTest, AbsoluteCleanedAndInAnyLetterCase) {
  std::string here = fs::current_path().string();
  const std::vector<SamePathCase> cases = {
      {"/a/b/kestrel-arbiter", "/A/B/Kestrel-Arbiter", true},
      {"/a/./b//c/../kestrel-arbiter", "/a/b/kestrel-arbiter", true},
      {"kestrel-arbiter", here + "/kestrel-arbiter", true},
      {"/a/b/kestrel-arbiter", "/a/b/kestrel-arbiter2", false},
      {"", here, false},
  };
  for (const SamePathCase& c : cases) {
    EXPECT_EQ(samePath(c.first, c.second), c.same) << c.first << " / " << c.second;
  }
}

// The running test program, by the path it was started with.
fs::path runningProgram() { return startedPath(); }

// Uses the test program itself as the running image, so the expected hash can be computed from its
// file.
TEST(RunningImageTest, HashesTheRunningImageOnlyByThePathThatNamesIt) {
  fs::path program = runningProgram();
  ASSERT_TRUE(program.is_absolute());
  std::string bytes = tessel::testing::readFile(program);
  EXPECT_EQ(runningImageSHA256(program), base::sha256Hex(bytes));

  // The same bytes in another file, or the program reached through a link, are not the image.
  tessel::testing::TemporaryFolder folder;
  fs::path copy = folder.path() / "copy";
  fs::copy_file(program, copy);
  fs::create_symlink(program, folder.path() / "link");
  // Here the last path component is the real file and only a parent folder is a link, which must
  // be refused too.
  fs::create_directory_symlink(program.parent_path(), folder.path() / "folder-link");
  for (const fs::path& other : {copy, folder.path() / "link", folder.path() / "folder-link" / program.filename(),
                                folder.path() / "missing"}) {
    EXPECT_ANY_THROW(runningImageSHA256(other)) << other;
  }
}

// A standalone journal (no product namespace) of source version v1.0.0.
updateengine::Transaction standaloneJournal(const std::string& sourceArbiterPath) {
  updateengine::Transaction journal = updateengine::fixture::plainJournal("standalone-1");
  journal.sourceVersion = "v1.0.0";
  journal.macOS->sourceArbiterPath = sourceArbiterPath;
  return journal;
}

struct StandaloneCase {
  std::string name;
  std::string sourceArbiterPath;
  // Path first, then version.
  ArbiterSelf self;
  // Empty: accepted.
  std::string error;
};

// A leading v makes no difference, so 1.0.0 and v1.0.0 both match the journal's v1.0.0, while
// messages quote each version as given. A plan without a path accepts an arbiter from anywhere,
// yet the arbiter's own path must still be known.
TEST(KnownGoodSourceTest, StandaloneModeComparesTheVersionAndThePathInAnyLetterCase) {
  const std::vector<StandaloneCase> cases = {
      {"SamePath", "/Apps/Kestrel.app/arbiter", {"/Apps/Kestrel.app/arbiter", "1.0.0"}, ""},
      {"OtherLetterCase", "/apps/kestrel.APP/arbiter", {"/Apps/Kestrel.app/arbiter", "v1.0.0"}, ""},
      {"NoPathInThePlan", "", {"/anywhere/arbiter", "1.0.0"}, ""},
      {"OtherVersion", "", {"/anywhere/arbiter", "1.1.0"},
       "arbiter version 1.1.0 is not the known-good source version v1.0.0"},
      {"PathUnknown", "", {"", "1.0.0"}, "resolve arbiter executable: the running program's path is not known"},
      {"OtherPath", "/Apps/Kestrel.app/arbiter", {"/tmp/arbiter", "1.0.0"},
       "arbiter executable /tmp/arbiter is outside the known-good source generation /Apps/Kestrel.app/arbiter"},
  };
  base::SteadyClock clock;
  for (const StandaloneCase& c : cases) {
    updateengine::Transaction journal = standaloneJournal(c.sourceArbiterPath);
    try {
      validateKnownGoodSource(context::Context(clock), platform::buildToolPaths(), journal, c.self);
      // Fails when a refusal was expected but nothing was thrown. In the opposite case the catch
      // below compares the message with the empty text and fails there.
      EXPECT_EQ(c.error, "") << c.name;
    } catch (const base::Error& error) {
      EXPECT_EQ(error.what(), c.error) << c.name;
    }
  }
}

// The arbiter given here has no path and a version other than the journal's, each of which is
// refused in the cases above, so passing shows that the migration flag alone lets it through.
TEST(KnownGoodSourceTest, ABootstrapMigrationPassesWithoutChecks) {
  updateengine::Transaction journal = standaloneJournal("/Apps/Kestrel.app/arbiter");
  journal.macOS->bootstrapMigration = true;
  base::SteadyClock clock;
  EXPECT_NO_THROW(validateKnownGoodSource(context::Context(clock), platform::buildToolPaths(), journal,
                                          ArbiterSelf{"", "9.9.9"}));
}

}  // namespace
}  // namespace tessel::arbitercmd
