/*
 * Exercises moving an old runtime out of the way as a transaction on a faked machine. Beginning it
 * asks launchd about the jobs, boots out the loaded ones and moves the files into a private backup
 * folder; committing deletes that folder, while rolling back restores the files and reloads the
 * jobs. The fixture lays out the old files and a loaded job, and its helpers compare files, jobs
 * and the launchctl command list with the expected state. Failures are injected at the bootout,
 * the move, the restore and the reload to show what is left afterwards.
 */
#include "services/legacy_desktop_runtime_migration.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/testing/file_checks.h"
#include "platform/process_runner.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services {
namespace {

namespace fs = std::filesystem;
using testing::FakeLaunchdWorld;

const std::string kLoadedLabel = "app.tessel.test.legacy-runtime";
// Has a definition on disk but is not started by the fixture, so a rollback that loads it would be
// wrong.
const std::string kIdleLabel = "app.tessel.test.legacy-updater";

using tessel::testing::readFile;
using tessel::testing::writeFile;

// The legacy layout: a loaded job and an idle one, each with its definition, a folder with a file
// set aside before the folder itself (so only a last-first restore can put it back), and a plain
// file.
class LegacyDesktopRuntimeMigrationTest : public ::testing::Test {
 protected:
  LegacyDesktopRuntimeMigrationTest() {
    for (const auto& job : legacy.jobs) writeFile(job.plist, "<plist>" + job.label + "</plist>");
    writeFile(folder() / "state.json", "{}");
    writeFile(file(), "log");
    world.runJob(kLoadedLabel, 4242);
  }

  fs::path home() const { return world.paths().home; }
  fs::path agents() const { return home() / "Library/LaunchAgents"; }
  fs::path folder() const { return home() / "Library/Application Support/Old Runtime"; }
  fs::path file() const { return home() / "Library/Logs/old-runtime.log"; }
  fs::path privateFolder() const { return world.paths().applicationSupportDirectory(); }

  // Builds a new migration from the current `legacy` on each call, so a test can change the set
  // before it calls begin().
  LegacyDesktopRuntimeMigration migration() const {
    return LegacyDesktopRuntimeMigration(world.paths(), legacy, world.platform());
  }
  // Every launchctl run, as its joined words.
  std::vector<std::string> launchctl() const {
    std::vector<std::string> result;
    for (const auto& run : world.runsOf(FakeLaunchdWorld::kLaunchctlPath)) {
      std::string line;
      for (const auto& argument : run.arguments) line += (line.empty() ? "" : " ") + argument;
      result.push_back(line);
      // Checked here so that every test which reads the command list also checks the time limit of
      // the runs.
      EXPECT_EQ(run.timeoutSeconds, 10.0);
    }
    return result;
  }
  // The backup folders in the private folder.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> result;
    // directory_iterator throws on a missing folder, and the private folder need not exist when
    // nothing was migrated.
    if (!fs::exists(privateFolder())) return result;
    for (const auto& entry : fs::directory_iterator(privateFolder())) {
      if (entry.path().filename().string().starts_with(".legacy-runtime-migration-")) {
        result.push_back(entry.path());
      }
    }
    return result;
  }
  // Also demands that the idle job is still not loaded and that no backup remains, so it fits a
  // complete restore and not a partial one.
  void expectLegacyInPlace() const {
    for (const auto& job : legacy.jobs) {
      EXPECT_EQ(readFile(job.plist), "<plist>" + job.label + "</plist>") << job.plist;
    }
    EXPECT_EQ(readFile(folder() / "state.json"), "{}");
    EXPECT_EQ(readFile(file()), "log");
    EXPECT_TRUE(world.job(kLoadedLabel).has_value());
    EXPECT_FALSE(world.job(kIdleLabel).has_value());
    EXPECT_TRUE(backups().empty());
  }
  // Says nothing about backups, so it holds both between begin and commit, while the backup
  // exists, and after the commit has deleted it.
  void expectLegacyGone() const {
    for (const auto& job : legacy.jobs) EXPECT_FALSE(fs::exists(job.plist)) << job.plist;
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(world.job(kLoadedLabel).has_value());
  }

  // Must stay declared before `legacy`, whose initialiser reads the world's paths.
  FakeLaunchdWorld world;
  LegacyDesktopRuntimeSet legacy{
      .jobs = {{kLoadedLabel, world.paths().home / "Library/LaunchAgents" / (kLoadedLabel + ".plist")},
               {kIdleLabel, world.paths().home / "Library/LaunchAgents" / (kIdleLabel + ".plist")}},
      .files = {world.paths().home / "Library/Application Support/Old Runtime/state.json",
                world.paths().home / "Library/Application Support/Old Runtime",
                world.paths().home / "Library/Logs/old-runtime.log"},
  };
};

// All jobs are looked up before the first bootout, and only the loaded one is booted out. Later
// lists start with these three commands and append what a rollback adds.
const std::vector<std::string> kBegin = {
    "print gui/501/" + kLoadedLabel,
    "print gui/501/" + kIdleLabel,
    "bootout gui/501/" + kLoadedLabel,
};

TEST(LegacyDesktopRuntimeSet, ProductionSetIsEmpty) {
  EXPECT_EQ(LegacyDesktopRuntimeSet::production(), LegacyDesktopRuntimeSet{});
  FakeLaunchdWorld world;
  EXPECT_FALSE(LegacyDesktopRuntimeMigration(world.paths(), LegacyDesktopRuntimeSet::production(),
                                             world.platform())
                   .begin()
                   .has_value());
  // With an empty set there is nothing to ask about, so not even a `print` is run.
  EXPECT_TRUE(world.runs().empty());
}

TEST_F(LegacyDesktopRuntimeMigrationTest, NothingToMigrateGivesNone) {
  fs::remove_all(home() / "Library");
  world.unloadJob(kLoadedLabel);
  EXPECT_FALSE(migration().begin().has_value());
  // Only looked: no bootout, no backup folder.
  EXPECT_EQ(launchctl(), (std::vector<std::string>{"print gui/501/" + kLoadedLabel,
                                                   "print gui/501/" + kIdleLabel}));
  EXPECT_TRUE(backups().empty());

  // A launchctl that cannot run tells nothing is loaded.
  world.failLaunchctl(std::make_exception_ptr(platform::ProcessExecutionTimeout{}));
  EXPECT_FALSE(migration().begin().has_value());
}

TEST_F(LegacyDesktopRuntimeMigrationTest, EitherALoadedJobOrOneFileIsEnough) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // The cases run one after the other on the same world. The first commit has already removed the
  // loaded job, and the second case clears the ground again for itself before it adds its link.
  const std::vector<Case> cases = {
      {"only the job loaded", [&] { fs::remove_all(home() / "Library"); }},
      {"only a dangling link",
       [&] {
         fs::remove_all(home() / "Library");
         world.unloadJob(kLoadedLabel);
         fs::create_directories(file().parent_path());
         // The target does not exist, so a check that follows links would report that nothing is
         // there. The migration has to look at the link itself.
         fs::create_symlink(home() / "gone", file());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto transaction = migration().begin();
    ASSERT_TRUE(transaction.has_value());
    transaction->commit();
    // symlink_status does not follow the link. Plain exists() would be false for a dangling link
    // even if it had been left in place.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
    EXPECT_FALSE(world.job(kLoadedLabel).has_value());
  }
}

TEST_F(LegacyDesktopRuntimeMigrationTest, BeginThenCommit) {
  auto transaction = migration().begin();
  ASSERT_TRUE(transaction.has_value());
  EXPECT_EQ(launchctl(), kBegin);
  expectLegacyGone();

  // Everything waits in one private backup folder.
  const fs::path backup = transaction->backupFolder();
  EXPECT_EQ(backups(), std::vector<fs::path>{backup});
  EXPECT_EQ(backup.parent_path(), privateFolder());
  EXPECT_EQ(backup.filename().string().size(), std::string(".legacy-runtime-migration-").size() + 36);
  struct stat info {};
  ASSERT_EQ(::stat(backup.c_str(), &info), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be exactly
  // 0700, with access for the owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Five entries at the top level: two job definitions, state.json, the folder it was taken from,
  // and the log. The iterator does not go into subfolders.
  EXPECT_EQ(std::distance(fs::directory_iterator(backup), fs::directory_iterator()), 5);
  EXPECT_FALSE(transaction->finished());

  transaction->commit();
  EXPECT_TRUE(transaction->finished());
  EXPECT_FALSE(fs::exists(backup));
  expectLegacyGone();
  EXPECT_EQ(launchctl(), kBegin);  // nothing is reloaded
  // A finished transaction refuses the opposite ending. After the commit there is no backup left
  // to restore from.
  EXPECT_THROW(transaction->rollback(), std::logic_error);
}

TEST_F(LegacyDesktopRuntimeMigrationTest, BeginThenRollback) {
  auto transaction = migration().begin();
  ASSERT_TRUE(transaction.has_value());
  transaction->rollback();
  EXPECT_TRUE(transaction->finished());

  // The file inside the folder went first, so it can only come back after the folder.
  expectLegacyInPlace();
  // Only the job that was loaded is loaded again, and started.
  std::vector<std::string> expected = kBegin;
  // bootstrap takes the domain and the path of the definition, not a label, so the plist must be
  // back in its place before the job is reloaded.
  expected.push_back("bootstrap gui/501 " + legacy.jobs[0].plist.string());
  expected.push_back("kickstart gui/501/" + kLoadedLabel);
  EXPECT_EQ(launchctl(), expected);
  ASSERT_TRUE(world.job(kLoadedLabel).has_value());
  EXPECT_TRUE(world.job(kLoadedLabel)->pid.has_value());
  EXPECT_THROW(transaction->commit(), std::logic_error);
}

TEST_F(LegacyDesktopRuntimeMigrationTest, RollbackGoesOnPastAFailureAndThrowsIt) {
  auto transaction = migration().begin();
  ASSERT_TRUE(transaction.has_value());
  // A folder took the log file's place meanwhile.
  fs::create_directories(file() / "occupied");
  // The log was moved last, as entry 5, and restoring goes backwards, so this is the first step to
  // fail. The four entries before it and the job reload must still be carried out before the error
  // is thrown.
  EXPECT_THROW(transaction->rollback(), fs::filesystem_error);
  EXPECT_TRUE(transaction->finished());
  // The rest came back, and the job was still reloaded.
  EXPECT_EQ(readFile(folder() / "state.json"), "{}");
  EXPECT_EQ(readFile(legacy.jobs[0].plist), "<plist>" + kLoadedLabel + "</plist>");
  EXPECT_TRUE(world.job(kLoadedLabel).has_value());
  // What could not go back stays in the backup.
  EXPECT_EQ(readFile(transaction->backupFolder() / "5-old-runtime.log"), "log");
}

TEST_F(LegacyDesktopRuntimeMigrationTest, DroppedUnfinishedTransactionRollsBack) {
  {
    auto transaction = migration().begin();
    ASSERT_TRUE(transaction.has_value());
    // A moved-from transaction does not roll back a second time.
    std::optional<LegacyDesktopRuntimeMigration::Transaction> moved(std::move(*transaction));
    // Passing the transaction on must not end it. `moved` is destroyed first at the closing brace
    // and rolls back; the emptied `transaction` follows and must do nothing.
    expectLegacyGone();
  }
  expectLegacyInPlace();
  std::vector<std::string> expected = kBegin;
  expected.push_back("bootstrap gui/501 " + legacy.jobs[0].plist.string());
  expected.push_back("kickstart gui/501/" + kLoadedLabel);
  // A second rollback would show here as another bootstrap and kickstart.
  EXPECT_EQ(launchctl(), expected);
}

TEST_F(LegacyDesktopRuntimeMigrationTest, DroppedTransactionSwallowsRollbackErrors) {
  {
    auto transaction = migration().begin();
    ASSERT_TRUE(transaction.has_value());
    // Set after begin() has succeeded, so only the reload during the rollback fails. That rollback
    // runs in a destructor, where an escaping exception would end the program.
    world.failLaunchctl(std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())));
  }
  world.failLaunchctl(nullptr);
  EXPECT_EQ(readFile(file()), "log");
  // The files came back although launchctl failed, but the job could not be reloaded and stays
  // unloaded.
  EXPECT_FALSE(world.job(kLoadedLabel).has_value());
}

// launchd lists a second job but cannot boot it out: the first is loaded again.
TEST_F(LegacyDesktopRuntimeMigrationTest, FailedBootoutLeavesEverythingAsBefore) {
  // The scripted answer has no pid line, so the inspection parser would call it unavailable, yet
  // begin() counts the job as loaded and tries to boot it out. The world has no such job, which
  // makes that bootout fail.
  world.scriptPrint(kIdleLabel, {0, "state = running\n"});
  // The caller gets no transaction from a throwing begin(), so begin() has to undo its own steps.
  // Only the job it really booted out is reloaded, as the command list below shows.
  EXPECT_ANY_THROW(migration().begin());
  expectLegacyInPlace();
  EXPECT_EQ(launchctl(),
            (std::vector<std::string>{"print gui/501/" + kLoadedLabel, "print gui/501/" + kIdleLabel,
                                      "bootout gui/501/" + kLoadedLabel,
                                      "bootout gui/501/" + kIdleLabel,
                                      "bootstrap gui/501 " + legacy.jobs[0].plist.string(),
                                      "kickstart gui/501/" + kLoadedLabel}));
}

// The last entry's name is too long once numbered in the backup: the five moved before it go
// back, the booted-out job is reloaded and the backup folder is gone.
TEST_F(LegacyDesktopRuntimeMigrationTest, FailedMoveLeavesEverythingAsBefore) {
  // File names may have at most 255 bytes. This one fits with 254, but the prefix "6-" in the
  // backup makes it 256, so the move fails while the file itself is valid.
  fs::path longName = home() / std::string(254, 'x');
  writeFile(longName, "long");
  // Added at the end so that the two definitions and three earlier files have already been moved
  // when the failure comes.
  legacy.files.push_back(longName);
  EXPECT_THROW(migration().begin(), fs::filesystem_error);
  expectLegacyInPlace();
  EXPECT_EQ(readFile(longName), "long");
  // The bootout comes before the moves, so the usual three commands have run by the time the move
  // fails, and the undo adds the reload.
  std::vector<std::string> expected = kBegin;
  expected.push_back("bootstrap gui/501 " + legacy.jobs[0].plist.string());
  expected.push_back("kickstart gui/501/" + kLoadedLabel);
  EXPECT_EQ(launchctl(), expected);
}

}  // namespace
}  // namespace tessel::services
