// The clean-up after an update: the Core's finalize command run as a real program from the
// bundle, the Skill migration through recording services, and what is left of the freeze record.
#include "update/update_acceptance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/private_files.h"
#include "config/product_identity.h"
#include "update/testing/recording_update_services.h"
#include "update/transaction_journal.h"
#include "update/update_state_files.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using tessel::testing::readFile;
using tessel::testing::writeFile;
using update::testing::RecordedServices;
using update::testing::RecordingUpdateServices;
using Lines = std::vector<std::string>;

// Each test gets a throwaway home, recording services and a real process runner. The fake Core
// runs as a true child process, so what it received is read back from a file, while migration
// calls and log lines are read from memory.
class AcceptanceTest : public ::testing::Test {
 protected:
  AcceptanceTest() {
    fs::create_directories(paths_.applicationSupportDirectory().parent_path());
    config::TesselPrivateFiles::createPrivateDirectory(paths_.applicationSupportDirectory());
    settings_.log = log_;
    settings_.processRunner = std::make_shared<platform::LiveProcessRunner>();
  }

  // Puts a Core in the bundle whose finalize writes its arguments and directory environment to
  // a file, runs `shell`, and exits with `status`.
  void installCore(int status, const std::string& shell = "") const {
    // printf repeats its format for each operand, so the arguments and then the two directories
    // land on lines of their own. The redirection truncates, so a second run replaces the first
    // record. The extra shell text runs before the final exit, so a command failing there does not
    // change the status.
    writeFile(paths_.coreExecutable(),
              "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$KESTREL_DEFAULT_DIR\" \"$KESTREL_HOME\" > '" +
                  invocation().string() + "'\n" + shell + "\nexit " + std::to_string(status) + "\n",
              0755);
  }
  fs::path invocation() const { return home_.path() / "finalize-invocation"; }

  // Uses services_ and settings_ as they are at the time of the call, so a test may swap either
  // beforehand. The wrapper ends with the call; the recorded calls stay readable through
  // services_.
  void accept() {
    RecordingUpdateServices services(services_);
    finalizeAcceptance(services, paths_, settings_);
  }

  // A journal of this installation in `state` whose trial bundle is trial().
  void writeJournal(const std::string& state) const {
    base::Json journal{{"schema_version", 1},
                       {"transaction_id", "0123456789abcdef0123456789abcdef"},
                       {"platform", "darwin"},
                       {"state", state},
                       {"macos",
                        {{"source_arbiter_path", "/arbiters/kestrel-arbiter"},
                         {"product_namespace", "app.tessel.test"},
                         {"target_app_path", paths_.appBundle.string()},
                         {"trial_app_path", trial().string()}}}};
    fs::path file = DesktopUpdateTransactionRecovery::journalPath(paths_);
    fs::create_directories(file.parent_path());
    // create_directories takes its mode from the umask; this sets the folder to 0700 whatever the
    // umask was.
    fs::permissions(file.parent_path(), fs::perms::owner_all);
    writeFile(file, journal.dump(), 0600);
  }
  fs::path trial() const { return home_.path() / "Applications" / ".Tessel Test.trial.app"; }
  fs::path record() const { return paths_.updateServiceStateFile(); }
  // An empty `locked` leaves the optional unset, which is not the same as false; the removal cases
  // use both.
  void writeRecord(std::optional<bool> locked) const {
    DesktopUpdateServiceState state;
    state.coreEnabled = true;
    state.productNamespace = "app.tessel.test";
    state.updateLocked = locked;
    writeUpdateServiceState(state, record());
  }

  // Must stay ahead of paths_, whose initialiser reads home_.path(): members are built in
  // declaration order.
  tessel::testing::TemporaryFolder home_;
  config::AppPaths paths_{home_.path(), home_.path() / "Applications" / "Tessel Test.app",
                          config::DesktopProductIdentity::test()};
  std::shared_ptr<RecordedServices> services_ = std::make_shared<RecordedServices>();
  std::shared_ptr<platform::CapturingSystemLog> log_ =
      std::make_shared<platform::CapturingSystemLog>();
  UpdateSettings settings_;
};

TEST_F(AcceptanceTest, TheCoreFinalizesWithItsDirectoriesAndNothingPendingLogsNothing) {
  installCore(0);

  accept();

  // at() below throws if a directory is absent from this map, so a missing one cannot pass as an
  // empty line.
  std::map<std::string, std::string> directories = paths_.runtimeDirectoryEnvironment();
  EXPECT_EQ(readFile(invocation()), "tessel-update\n--finalize\n" +
                                        directories.at("KESTREL_DEFAULT_DIR") + "\n" +
                                        directories.at("KESTREL_HOME") + "\n");
  EXPECT_EQ(services_->calls(), Lines{"finalizeSkillMigration"});
  EXPECT_EQ(log_->lines(), Lines{});
}

TEST_F(AcceptanceTest, EachPendingPieceIsOneLogLineAndTheMigrationRunsRegardless) {
  struct Case {
    const char* name;
    std::optional<int> coreStatus;  // none: no Core executable in the bundle
    bool migrationFails;
    Lines lines;
  };
  const std::string cleanup(kUpdateCleanupPendingLine);
  const std::string acceptance(kUpdateAcceptancePendingLine);
  // A failed finalize and a missing executable give the same clean-up line. When both steps fail,
  // the clean-up line comes first.
  const Case cases[] = {
      {"finalize exits 2", 2, false, {cleanup}},
      {"no Core executable", std::nullopt, false, {cleanup}},
      {"migration fails", 0, true, {acceptance}},
      {"both fail", 1, true, {cleanup, acceptance}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New recorders for each round; otherwise calls and lines of earlier cases would add up and
    // break the exact comparisons.
    auto log = std::make_shared<platform::CapturingSystemLog>();
    settings_.log = log;
    services_ = std::make_shared<RecordedServices>();
    if (c.migrationFails)
      services_->failures["finalizeSkillMigration"] =
          std::make_exception_ptr(std::runtime_error("Core not healthy"));
    // The bundle is shared by the rounds: without this, the case with no Core executable would run
    // the script left by the exit 2 case. Removing a file that is not there is no error.
    fs::remove(paths_.coreExecutable());
    if (c.coreStatus) installCore(*c.coreStatus);

    EXPECT_NO_THROW(accept());
    // The migration is attempted even when the finalize failed, and the call is recorded even when
    // it throws.
    EXPECT_EQ(services_->calls(), Lines{"finalizeSkillMigration"});
    EXPECT_EQ(log->lines(), c.lines);
  }
}

// The freeze record goes once the finalize succeeded for a transaction that ended cleanly, its
// trial bundle gone and no freeze holding the record; in every other case it stays for a later
// start or recovery.
TEST_F(AcceptanceTest, TheUnlockedRecordOfASettledTransactionIsRemoved) {
  struct Case {
    const char* name;
    std::optional<std::string> journalState;
    bool trialLeft;
    std::optional<bool> locked;
    int coreStatus;
    bool removed;
  };
  // The first two rows meet all the conditions. Each later row differs from the first in one
  // field, so a wrong removal points at a single condition.
  const Case cases[] = {
      {"committed", "committed", false, false, 0, true},
      {"rolled back, lock absent", "rolled_back", false, std::nullopt, 0, true},
      {"trial bundle still there", "committed", true, false, 0, false},
      {"record locked", "committed", false, true, 0, false},
      {"transaction failed", "failed", false, false, 0, false},
      {"transaction open", "trial", false, false, 0, false},
      {"finalize failed", "committed", false, false, 1, false},
      {"no journal", std::nullopt, false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files from one round are still there in the next, so all are set again; the record is
    // rewritten because an earlier round may have removed it.
    fs::remove(DesktopUpdateTransactionRecovery::journalPath(paths_));
    if (c.journalState) writeJournal(*c.journalState);
    fs::remove_all(trial());
    if (c.trialLeft) fs::create_directories(trial() / "Contents");
    writeRecord(c.locked);
    installCore(c.coreStatus);

    accept();
    EXPECT_EQ(fs::exists(record()), !c.removed);
  }
}

TEST_F(AcceptanceTest, TheRecordGoesWhenTheFinalizeItselfRemovesTheTrialBundle) {
  writeJournal("committed");
  fs::create_directories(trial() / "Contents");
  writeRecord(false);
  // The trial bundle exists when the run starts and is gone when the script ends, so the record
  // can go only if the trial is looked for after the finalize. The quotes keep the path, which
  // contains a space, one argument to rm.
  installCore(0, "rm -rf '" + trial().string() + "'");

  accept();

  EXPECT_FALSE(fs::exists(trial()));
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_TRUE(fs::exists(DesktopUpdateTransactionRecovery::journalPath(paths_)));
  EXPECT_EQ(log_->lines(), Lines{});
}

}  // namespace
}  // namespace tessel::update
