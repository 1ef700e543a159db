// The first start after an update, over recording services, a fake arbiter copy for the
// recovery, a Core script for the finalize and the executor's manual clock for the waits.
#include "update/first_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/spawn.h"
#include "base/json.h"
#include "base/testing/file_checks.h"
#include "config/testing/fixture_bundle.h"
#include "update/testing/recording_update_services.h"
#include "update/tests/recovery_world.h"
#include "update/update_error.h"
#include "update/update_files.h"
#include "update/update_state_files.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessel::testing::readFile;
using tessel::testing::writeFile;
using update::testing::kSourceCommit;
using update::testing::kTargetCommit;
using update::testing::kTransactionID;
using update::testing::RecordedServices;
using update::testing::RecoveryWorld;
using Lines = std::vector<std::string>;
using Kind = TesselUpdateError::Kind;

// The wait between two looks at the journal. start() moves the clock by exactly this much, so one
// advance ends one wait and the number of advances is the number of waits.
constexpr auto kInterval = 500ms;

// Each test puts a journal, a freeze record or both on disk, runs prepareStartup through start(),
// and then reads what is left: result_ or failure_, the recorded service calls, the handoff file
// and the Core script's notes. Only the services and the clock are replaced; the files are real
// ones under the world's own HOME.
class FirstStartTest : public ::testing::Test {
 public:
  FirstStartTest() {
    // RecoveryWorld names the bundle's path but does not make its parent folder, and the fixture
    // bundle is created inside that folder.
    fs::create_directories(world_.paths.appBundle.parent_path());
    config::testing::FixtureBundleOptions options;
    // The bundle on disk plays the new build: it carries kTargetCommit, as the world's journal
    // does, while writeRecord names kSourceCommit as the build that froze the services.
    options.extraInfo = {{"TesselSourceCommit", kTargetCommit}};
    config::testing::FixtureBundle::create(world_.paths.appBundle.parent_path(),
                                           config::testing::FixtureIdentity::test, options);
    // The Core's finalize: its arguments noted, the freeze record as it found it kept, success.
    writeFile(world_.paths.coreExecutable(),
              "#!/bin/sh\necho \"$@\" >> '" + coreCalls().string() + "'\ncp '" +
                  record().string() + "' '" + recordAtFinalize().string() +
                  "' 2>/dev/null\nexit 0\n",
              0755);
    world_.settings.services = update::testing::recordingServicesFactory(services_);
    world_.settings.timings.firstStartWaitInterval = kInterval;
    executor_.setOutsideWorkTimeout(60s);
  }

  fs::path coreCalls() const { return world_.root / "core-calls"; }
  fs::path record() const { return world_.paths.updateServiceStateFile(); }
  // The record as it was when the Core's finalize ran. Tests read this copy because the acceptance
  // may have removed the record itself by the time start() returns.
  fs::path recordAtFinalize() const { return world_.root / "record-at-finalize"; }

  // The defaults describe a schema 1 record of the test identity, which prepareStartup accepts; a
  // test changes one argument to get a record that is refused. The old Core process ID 4242 is a
  // marker, so a test can see that unlocking the record kept its other members.
  void writeRecord(std::optional<bool> locked, bool tunnelEnabled = false,
                   std::string productNamespace = "app.tessel.test", std::int64_t schema = 1) const {
    writeUpdateServiceState({.schemaVersion = schema,
                             .coreEnabled = true,
                             .tunnelEnabled = tunnelEnabled,
                             .productNamespace = productNamespace,
                             .sourceCommit = kSourceCommit,
                             .updateLocked = locked,
                             .oldCorePID = 4242,
                             .oldTunnelPID = std::nullopt},
                            record());
  }
  DesktopUpdateServiceState recordOnDisk() const {
    return decodeUpdateServiceState(readFile(record()));
  }
  // No file gives nullopt, so a test can tell a start that never handed off from one that wrote a
  // handoff with empty members.
  std::optional<DesktopUpdateHandoff> handoffOnDisk() const {
    if (!fs::exists(handoffFile(world_.paths))) return std::nullopt;
    return decodeUpdateHandoff(readFile(handoffFile(world_.paths)));
  }
  // Rewrites one member of the journal on disk, as the arbiter would.
  void setJournal(const std::string& key, const std::string& value) const {
    // A journal must already be on disk, since the optional is dereferenced unchecked. Only
    // top-level members can be changed this way; the plan under "macos" stays as it was.
    base::Json journal = *world_.journalOnDisk();
    journal[key] = value;
    world_.writeJournal(journal);
  }

  // Runs prepareStartup; `eachSleep(n)` runs before the clock moves past the n-th wait (from 1).
  // Returns how many waits there were.
  int start(const std::function<void(int)>& eachSleep = [](int) {}) {
    // Nothing moves until the executor runs: runUntilIdle takes the start to its first wait, or to
    // its end when there is nothing to wait for, in which case the loop below never turns and the
    // result is 0 waits.
    auto handle = base::spawn(executor_, TesselAppUpdate::prepareStartup(world_.paths, world_.settings));
    executor_.runUntilIdle();
    int sleeps = 0;
    // The bound keeps a start that never ends from hanging the test. 400 waits of 500 ms are 200 s
    // on the manual clock, well above the 180 waits of the longest case here.
    while (!handle.done() && sleeps < 400) {
      // The callback comes before the clock moves, so a journal changed in the n-th callback is
      // what the start finds when its n-th wait ends. A commit written at wait 3 therefore gives a
      // count of 3.
      eachSleep(++sleeps);
      executor_.advance(kInterval);
    }
    EXPECT_TRUE(handle.done());
    // Cleared because tests that loop over cases call start() repeatedly, and an outcome left from
    // the case before could satisfy the next one's check.
    result_ = std::nullopt;
    failure_ = std::nullopt;
    try {
      result_ = handle.result();
    } catch (const TesselUpdateError& error) {
      // Only update errors become a kind to compare. An exception of another type leaves start()
      // and fails the test.
      failure_ = error.kind();
    }
    return sleeps;
  }
  // The two queries are left out because they change nothing and their number is of no interest.
  // The other calls stay in order, processIDs among them, so tests can compare the whole sequence.
  Lines serviceChanges() const {
    Lines changes;
    for (const std::string& call : services_->calls()) {
      if (call != "status" && call != "tunnelRegistered") changes.push_back(call);
    }
    return changes;
  }

  // Declared first and so destroyed last: HOME and the temporary folder outlast the executor and
  // the services that work in them.
  RecoveryWorld world_;
  std::shared_ptr<RecordedServices> services_ = std::make_shared<RecordedServices>();
  base::ManualExecutor executor_;
  // After a start that ended, one of these two is set: the returned value, or the kind of the
  // update error.
  std::optional<bool> result_;
  std::optional<Kind> failure_;
};

// The recovery has real work here: the journal is staged, and the fake arbiter is told to commit
// it. With no freeze record there is nothing to restore or accept, so the start returns false and
// leaves services and handoff alone.
TEST_F(FirstStartTest, WithoutARecordOnlyTheRecoveryRuns) {
  world_.writeJournal(world_.journal("staged"));
  world_.arbiterKnobs({{"state", "committed"}});

  start();

  EXPECT_EQ(result_, false);
  ASSERT_TRUE(world_.arbiterRun().has_value());
  EXPECT_EQ(world_.journalOnDisk()->at("state"), "committed");
  EXPECT_EQ(serviceChanges(), Lines{});
  EXPECT_FALSE(fs::exists(handoffFile(world_.paths)));
}

// Each of these needs the user before any service is touched.
TEST_F(FirstStartTest, AnUpdateThatIsNotThisBuildsNeedsAttentionBeforeAnyServiceChange) {
  struct Case {
    const char* name;
    std::function<void(FirstStartTest&)> arrange;
  };
  const std::vector<Case> cases = {
      {"blocked recovery",
       [](FirstStartTest& t) {
         // Sixty-four f digits do not match the digest of the arbiter copy, so the recovery has no
         // program it may run for this unfinished transaction.
         base::Json journal = t.world_.journal("trial");
         journal["macos"]["source_arbiter_sha256"] = std::string(64, 'f');
         t.world_.writeJournal(journal);
         t.writeRecord(true);
       }},
      {"failed journal",
       [](FirstStartTest& t) {
         t.world_.writeJournal(t.world_.journal("failed"));
         t.writeRecord(true);
       }},
      {"record of the other identity",
       [](FirstStartTest& t) { t.writeRecord(true, false, "app.tessel"); }},
      {"record of schema 2", [](FirstStartTest& t) { t.writeRecord(true, false, "app.tessel.test", 2); }},
      {"journal for another bundle",
       [](FirstStartTest& t) {
         base::Json journal = t.world_.journal("committed");
         // The journal is committed and otherwise right, so the foreign bundle path alone must
         // cause the refusal.
         journal["macos"]["target_app_path"] = "/Applications/Tessel Test.app";
         t.world_.writeJournal(journal);
         t.writeRecord(true);
       }},
      {"journal naming neither commit",
       [](FirstStartTest& t) {
         base::Json journal = t.world_.journal("committed");
         // Forty 3s match neither kSourceCommit, forty 1s, nor kTargetCommit, forty 2s.
         journal["macos"]["target_commit"] = std::string(40, '3');
         t.world_.writeJournal(journal);
         t.writeRecord(true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirstStartTest& t = *this;
    // Both files go before each case, because some cases write only a record and would otherwise
    // run with the journal of the case before.
    fs::remove(t.record());
    fs::remove(DesktopUpdateTransactionRecovery::journalPath(t.world_.paths));
    c.arrange(t);
    std::string recordBefore = fs::exists(record()) ? readFile(record()) : "";
    // The recorder is shared by all cases and its list keeps growing, so the check compares with
    // the count at this point and not with zero.
    std::size_t callsBefore = services_->calls().size();

    start();

    EXPECT_EQ(failure_, Kind::needsAttention);
    EXPECT_EQ(services_->calls().size(), callsBefore);
    EXPECT_EQ(readFile(record()), recordBefore);
    EXPECT_FALSE(fs::exists(handoffFile(world_.paths)));
  }
}

TEST_F(FirstStartTest, AnUnlockedRecordWithThisTransactionsHandoffOnlyAccepts) {
  world_.writeJournal(world_.journal("committed"));
  writeRecord(false);
  // Registrations and process IDs are left unset. A handoff written anew would fill them in, and
  // the byte comparison at the end would show it.
  DesktopUpdateHandoff written;
  written.transactionID = kTransactionID;
  written.targetVersion = "1.4.2";
  written.productNamespace = "app.tessel.test";
  written.sourceCommit = kTargetCommit;
  writeUpdateHandoff(written, handoffFile(world_.paths));
  std::string handoff = readFile(handoffFile(world_.paths));

  start();

  EXPECT_EQ(result_, true);
  EXPECT_EQ(serviceChanges(), Lines{"finalizeSkillMigration"});
  EXPECT_EQ(readFile(coreCalls()), "tessel-update --finalize\n");
  EXPECT_EQ(readFile(handoffFile(world_.paths)), handoff);
}

// The full path: the recovery leaves the trial alone, the services come back, the handoff is
// written, the start waits for the arbiter's commit, and only then is the update accepted.
TEST_F(FirstStartTest, AFreshStartHandsOffWaitsForTheCommitAndReleasesTheLock) {
  world_.writeJournal(world_.journal("trial"));
  writeRecord(true, true);
  services_->processIDs = {.core = 501, .tunnel = 502};
  std::optional<DesktopUpdateHandoff> handoffBeforeWaiting;

  int sleeps = start([&](int sleep) {
    // Read during the first wait, to show that the handoff is on disk before the commit. An
    // arbiter that waits for it could otherwise never commit.
    if (sleep == 1) handoffBeforeWaiting = handoffOnDisk();
    if (sleep == 3) setJournal("state", "committed");
  });

  EXPECT_EQ(result_, true);
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(handoffBeforeWaiting,
            (DesktopUpdateHandoff{.schemaVersion = 1,
                                  .transactionID = kTransactionID,
                                  .targetVersion = "1.4.2",
                                  .coreRegistration = "enabled",
                                  .tunnelRegistration = "enabled",
                                  .productNamespace = "app.tessel.test",
                                  .sourceCommit = kTargetCommit,
                                  .corePID = 501,
                                  .tunnelPID = 502}));
  // The record wants the Tunnel, yet the first restore and recovery pass false for it. It is
  // enabled by a separate call after the process IDs were read, followed by a second recovery with
  // true.
  EXPECT_EQ(serviceChanges(), (Lines{"prepareProductSurface(" + kTargetCommit + ")",
                                     "restoreRegistrations(true, false)",
                                     "recoverServices(true, false)", "processIDs",
                                     "setTunnelEnabled(true)", "recoverServices(true, true)",
                                     "finalizeSkillMigration"}));
  EXPECT_EQ(readFile(coreCalls()), "tessel-update --finalize\n");
  // Unlocked, then removed by the acceptance: the transaction ended and its trial bundle is gone.
  EXPECT_FALSE(fs::exists(record()));
}

// A start without a commit gives up after 180 waits of 500 ms, 90 s on the manual clock. A failed
// state does not shorten that, but a changed transaction ID ends the start at once, here after
// wait 2. The record stays locked in each case.
TEST_F(FirstStartTest, ATransactionThatDoesNotEndWellNeedsAttentionWithTheRecordLocked) {
  struct Case {
    const char* name;
    std::function<void(FirstStartTest&, int)> duringWait;
    int sleeps;
  };
  const std::vector<Case> cases = {
      {"stays in trial", [](FirstStartTest&, int) {}, 180},
      {"turns failed",
       [](FirstStartTest& t, int sleep) {
         if (sleep == 2) t.setJournal("state", "failed");
       },
       180},
      {"changes its id",
       [](FirstStartTest& t, int sleep) {
         if (sleep == 2) t.setJournal("transaction_id", std::string(32, 'e'));
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.writeJournal(world_.journal("trial"));
    writeRecord(true);

    int sleeps = start([&](int sleep) { c.duringWait(*this, sleep); });

    EXPECT_EQ(failure_, Kind::needsAttention);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(recordOnDisk().updateLocked, true);
    EXPECT_TRUE(handoffOnDisk().has_value());
  }
}

TEST_F(FirstStartTest, AFailedTunnelRegistrationIsLoggedAndTheUpdateStillAccepted) {
  world_.writeJournal(world_.journal("committed"));
  writeRecord(true, true);
  // The recorder throws this from the call of that name. The journal is already committed, so the
  // start has no waits and the failure falls in the last steps before the acceptance.
  services_->failures["setTunnelEnabled"] =
      std::make_exception_ptr(std::runtime_error("the Tunnel agent cannot be registered"));

  int sleeps = start();

  EXPECT_EQ(result_, true);
  EXPECT_EQ(sleeps, 0);
  // The acceptance removes the record once the Core's finalize succeeded: as the Core saw it.
  ASSERT_TRUE(fs::exists(recordAtFinalize()));
  auto recordBeforeAcceptance = decodeUpdateServiceState(readFile(recordAtFinalize()));
  EXPECT_EQ(recordBeforeAcceptance.updateLocked, false);
  EXPECT_TRUE(recordBeforeAcceptance.tunnelEnabled);
  // The number writeRecord put there: unlocking changed the lock and kept the rest.
  EXPECT_EQ(recordBeforeAcceptance.oldCorePID, 4242);
  Lines lines = world_.logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(kTunnelUnavailableAfterUpdateLine)),
            lines.end());
  EXPECT_EQ(readFile(coreCalls()), "tessel-update --finalize\n");
}

// With no journal there is no transaction to wait for or to name, so the handoff has no ID and the
// start ends without a wait. The services are still restored, and the finished record is removed.
TEST_F(FirstStartTest, ARecordWithoutAJournalIsRestoredHandedOffAndRemoved) {
  writeRecord(true);

  int sleeps = start();

  EXPECT_EQ(result_, true);
  EXPECT_EQ(sleeps, 0);
  ASSERT_TRUE(handoffOnDisk().has_value());
  EXPECT_EQ(handoffOnDisk()->transactionID, std::nullopt);
  EXPECT_EQ(handoffOnDisk()->targetVersion, "1.4.2");
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(serviceChanges(), (Lines{"prepareProductSurface(" + kTargetCommit + ")",
                                     "restoreRegistrations(true, false)",
                                     "recoverServices(true, false)", "processIDs",
                                     "finalizeSkillMigration"}));
}

}  // namespace
}  // namespace tessel::update
