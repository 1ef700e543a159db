// The engine over a real store in a temporary root, against a scripted driver; journal writes
// fail through the fault hooks of the test-only build.
#include "internal/updateengine/arbiter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "internal/faulthooks/fault_plan.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/budgets.h"
#include "internal/updateengine/failure_codes.h"
#include "internal/updateengine/state.h"
#include "internal/updateengine/store.h"

namespace tessel::updateengine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Also names the results file, update/results/tx-1.json; the texts below are the exact errors the
// scripted driver throws.
constexpr const char* kID = "tx-1";
constexpr const char* kPrepareError = "target app did not start";
constexpr const char* kVerifyError = "core did not report 1.1.0";
constexpr const char* kCommitError = "commit refused";
constexpr const char* kRollbackError = "source app could not be restored";

// Records each call with the journal it was given; fails the operations named in `failures`.
class ScriptedDriver : public Driver {
 public:
  // Maps an operation's name to the text of the error it throws; an operation without an entry
  // succeeds.
  std::map<std::string, std::string> failures;
  std::vector<std::string> warnings = {"menu bar icon hidden"};
  // Grows in step with journals: entry i of both belongs to the same call.
  std::vector<std::string> calls;
  std::vector<Transaction> journals;
  // The deadline and error of the context Rollback was given, as it was called.
  std::optional<base::SteadyTime> rollbackDeadline;
  std::optional<base::Error> rollbackContextError;
  // Runs inside PrepareTrial before it answers.
  std::function<void()> duringPrepare;

  void PrepareTrial(const context::Context&, const Transaction& journal) override {
    // Runs before the call is recorded or fails, so a test can let time pass within a trial that
    // then fails.
    if (duringPrepare) duringPrepare();
    called("PrepareTrial", journal);
  }
  std::vector<std::string> VerifyTrial(const context::Context&, const Transaction& journal) override {
    called("VerifyTrial", journal);
    return warnings;
  }
  void Commit(const context::Context&, const Transaction& journal) override { called("Commit", journal); }
  void Rollback(const context::Context& ctx, const Transaction& journal) override {
    rollbackDeadline = ctx.deadline();
    rollbackContextError = ctx.error();
    called("Rollback", journal);
  }

 private:
  void called(const std::string& operation, const Transaction& journal) {
    // Recorded before the throw, so calls also lists the operation that failed.
    calls.push_back(operation);
    journals.push_back(journal);
    if (auto failure = failures.find(operation); failure != failures.end()) throw base::Error(failure->second);
  }
};

// A valid journal of a plain (non-product) darwin transaction from 1.0.0 to 1.1.0.
Transaction journalIn(std::string_view state, std::string_view phase, std::optional<std::string> oldFailureCode) {
  Transaction journal;
  journal.schemaVersion = 1;
  journal.transactionID = kID;
  journal.platform = kPlatformDarwin;
  journal.sourceVersion = "1.0.0";
  journal.targetVersion = "1.1.0";
  journal.state = state;
  journal.phase = phase;
  journal.startedAt = parseTimestamp("2026-03-01T10:20:30+02:00");
  // Stands for a failure left by an earlier run, which a new run has to clear or replace.
  if (oldFailureCode) journal.failure = Failure{*oldFailureCode, "an earlier failure", nowUTC()};
  journal.macOS = MacOSPlan();
  journal.macOS->targetAppPath = "/Applications/Tessel.app";
  journal.macOS->trialAppPath = "/Applications/.Tessel.app.trial";
  return journal;
}

// A store in a temporary root holding `journal`, with a fault plan installed only for the run.
class ArbiterTest : public ::testing::Test {
 protected:
  // Clears the plan even when a run leaves by an exception, because the plan lives outside the
  // fixture and would reach the next test.
  ~ArbiterTest() override { faulthooks::install({}); }

  // Takes a copy, as WriteTransaction stamps updatedAt in the record it is given.
  void seed(Transaction journal) { store.WriteTransaction(journal); }

  RunOutcome run(const context::Context& ctx, int failWrite = 0) {
    // Installed after seed has written, so write 1 is the first write of the run itself; 0 lets
    // all writes succeed.
    faulthooks::install({.failWrite = failWrite});
    RunOutcome outcome = Arbiter{store, &driver}.Run(ctx, kID);
    // Removed before the checks, because ReadResult may itself write files when it repairs them.
    faulthooks::install({});
    return outcome;
  }

  // The text an injected failure of the Nth write of the journal gives.
  std::string persistFailed(int write) const {
    // Follows the form of kPersistUpdateState with the journal's path, so it suits failed journal
    // writes and not those of result files. For write 2 it ends in "injected fault at atomic write
    // 2: Input/output error".
    return "persist update state " + store.TransactionPath().string() +
           ": replace atomic file: injected fault at atomic write " + std::to_string(write) + ": Input/output error";
  }

  testing::TemporaryFolder root;
  Store store = NewStore(root.path().string());
  ScriptedDriver driver;
  // Time for contexts moves only when a test advances this clock; the store's own timestamps come
  // from nowUTC, which is not given it.
  base::ManualClock clock;
};

// One row of the lifecycle table: a starting journal, the faults to inject and the outcome
// expected afterwards. Rows are filled by position, so adding or moving a field shifts the values
// of the rows.
struct EngineCase {
  const char* name;
  // The journal the run finds.
  std::string_view startState;
  std::string_view startPhase;
  std::optional<std::string> startFailure;
  // What goes wrong: driver operations and the Nth atomic write of the run (0 none).
  std::vector<std::string> failingOperations;
  int failWrite;
  // The journal afterwards; a failure code "" for none.
  std::string_view state;
  std::string_view phase;
  std::string failureCode;
  std::string failureMessage;
  // Both versions stay empty until the transaction ends. From 1.0.0 to 1.1.0, a commit makes 1.1.0
  // active with 1.0.0 as fallback; a rollback, done or failed, gives 1.0.0 for both.
  std::string activeVersion;
  std::string fallbackVersion;
  // The run's error, "" for none; "#N" stands for the injected failure of the Nth write.
  std::vector<std::string> errorLines;
  std::vector<std::string> calls;
  // The result's state; "" for the empty result (and no result files).
  std::string_view resultState;
};

// Runs each row in a root of its own and compares the returned error, the driver's calls, the
// journal on disk and the result files. The rows also fix an order: Rollback is called only once
// the rolling_back journal is stored. When PrepareTrial fails and write 2 fails as well, the calls
// end at PrepareTrial and the journal still says trial and activate.
TEST_F(ArbiterTest, EachLineOfTheLifecycleEndsInItsStateWithItsCodeAndError) {
  const std::string interrupted = "previous update trial was interrupted before commit";
  // failWrite counts the writes on the path taken. Without driver faults these are activate 1,
  // health 2, commit 3 and completion 4. After a failed PrepareTrial, write 2 is the rollback
  // journal and write 3 the completion, so the same number hits a different step. A failure at
  // write 1 leaves the staged journal and calls nothing; a failure at write 4 comes after the
  // driver's Commit and starts no rollback.
  const std::vector<EngineCase> cases = {
      {"trial committed", kStateStaged, kPhaseStage, std::nullopt, {}, 0,
       kStateCommitted, kPhaseCommit, "", "", "1.1.0", "1.0.0", {}, {"PrepareTrial", "VerifyTrial", "Commit"},
       kStateCommitted},
      {"activate journal write fails", kStateStaged, kPhaseStage, std::nullopt, {}, 1,
       kStateStaged, kPhaseStage, "", "", "", "", {"#1"}, {}, ""},
      {"PrepareTrial fails, rollback done", kStateStaged, kPhaseStage, std::nullopt, {"PrepareTrial"}, 0,
       kStateRolledBack, kPhaseRollback, std::string(kTrialActivationFailed), kPrepareError, "1.0.0", "1.0.0",
       {kPrepareError}, {"PrepareTrial", "Rollback"}, kStateRolledBack},
      {"health journal write fails", kStateStaged, kPhaseStage, std::nullopt, {}, 2,
       kStateRolledBack, kPhaseRollback, std::string(kTrialJournalFailed), "#2", "1.0.0", "1.0.0",
       {"#2"}, {"PrepareTrial", "Rollback"}, kStateRolledBack},
      {"VerifyTrial fails", kStateStaged, kPhaseStage, std::nullopt, {"VerifyTrial"}, 0,
       kStateRolledBack, kPhaseRollback, std::string(kTrialVerificationFailed), kVerifyError, "1.0.0", "1.0.0",
       {kVerifyError}, {"PrepareTrial", "VerifyTrial", "Rollback"}, kStateRolledBack},
      {"commit journal write fails", kStateStaged, kPhaseStage, std::nullopt, {}, 3,
       kStateRolledBack, kPhaseRollback, std::string(kCommitJournalFailed), "#3", "1.0.0", "1.0.0",
       {"#3"}, {"PrepareTrial", "VerifyTrial", "Rollback"}, kStateRolledBack},
      {"Commit fails", kStateStaged, kPhaseStage, std::nullopt, {"Commit"}, 0,
       kStateRolledBack, kPhaseRollback, std::string(kCommitFailed), kCommitError, "1.0.0", "1.0.0",
       {kCommitError}, {"PrepareTrial", "VerifyTrial", "Commit", "Rollback"}, kStateRolledBack},
      // The driver has committed: no rollback; the journal stays where it was last written.
      {"completing the commit fails", kStateStaged, kPhaseStage, std::nullopt, {}, 4,
       kStateTrial, kPhaseCommit, "", "", "", "", {"#4"}, {"PrepareTrial", "VerifyTrial", "Commit"}, ""},
      {"rollback fails", kStateStaged, kPhaseStage, std::nullopt, {"PrepareTrial", "Rollback"}, 0,
       kStateFailed, kPhaseRollback, std::string(kRollbackFailedCode),
       std::string(kPrepareError) + "\n" + kRollbackError, "1.0.0", "1.0.0",
       {kPrepareError, std::string("update rollback failed: ") + kRollbackError}, {"PrepareTrial", "Rollback"},
       kStateFailed},
      {"rollback journal write fails", kStateStaged, kPhaseStage, std::nullopt, {"PrepareTrial"}, 2,
       kStateTrial, kPhaseActivate, "", "", "", "", {kPrepareError, "persist rollback journal: #2"}, {"PrepareTrial"},
       ""},
      {"completing a done rollback fails", kStateStaged, kPhaseStage, std::nullopt, {"PrepareTrial"}, 3,
       kStateRollingBack, kPhaseRollback, std::string(kTrialActivationFailed), kPrepareError, "", "",
       {kPrepareError, "#3"}, {"PrepareTrial", "Rollback"}, ""},
      {"completing a failed rollback fails", kStateStaged, kPhaseStage, std::nullopt, {"PrepareTrial", "Rollback"}, 3,
       kStateRollingBack, kPhaseRollback, std::string(kTrialActivationFailed), kPrepareError, "", "",
       {kPrepareError, kRollbackError, "#3"}, {"PrepareTrial", "Rollback"}, ""},
      {"trial/health at start, old failure replaced", kStateTrial, kPhaseHealth, std::string(kCommitFailed), {}, 0,
       kStateRolledBack, kPhaseRollback, std::string(kTrialInterruptedCode), interrupted, "1.0.0", "1.0.0",
       {interrupted}, {"Rollback"}, kStateRolledBack},
      {"rolling_back at start", kStateRollingBack, kPhaseRollback, std::string(kTrialVerificationFailed), {}, 0,
       kStateRolledBack, kPhaseRollback, std::string(kTrialInterruptedCode), interrupted, "1.0.0", "1.0.0",
       {interrupted}, {"Rollback"}, kStateRolledBack},
      {"trial/commit at start, rollback fails", kStateTrial, kPhaseCommit, std::nullopt, {"Rollback"}, 0,
       kStateFailed, kPhaseRollback, std::string(kRollbackFailedCode), interrupted + "\n" + kRollbackError,
       "1.0.0", "1.0.0", {interrupted, std::string("update rollback failed: ") + kRollbackError}, {"Rollback"},
       kStateFailed},
  };
  const std::map<std::string, std::string> texts = {
      {"PrepareTrial", kPrepareError}, {"VerifyTrial", kVerifyError}, {"Commit", kCommitError},
      {"Rollback", kRollbackError}};
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder, store and driver for each row, so files or calls of the row before cannot
    // satisfy the checks.
    testing::TemporaryFolder caseRoot;
    store = NewStore(caseRoot.path().string());
    driver = ScriptedDriver();
    for (const auto& operation : c.failingOperations) driver.failures[operation] = texts.at(operation);
    seed(journalIn(c.startState, c.startPhase, c.startFailure));
    // Replaces the two characters "#N" by the injected error: "persist rollback journal: #2" gives
    // '2' - '0' = 2 and so the text of persistFailed(2) after the prefix. Texts without a # pass
    // through unchanged.
    auto filled = [&](std::string text) {
      if (auto at = text.find('#'); at != std::string::npos) {
        text.replace(at, 2, persistFailed(text[at + 1] - '0'));
      }
      return text;
    };

    const RunOutcome outcome = run(context::Context(clock, clock.now() + kRunBudget), c.failWrite);

    std::string expectedError;
    for (const auto& line : c.errorLines) expectedError += (expectedError.empty() ? "" : "\n") + filled(line);
    EXPECT_EQ(outcome.error ? std::string(outcome.error->what()) : "", expectedError);
    EXPECT_EQ(driver.calls, c.calls);
    const Transaction after = store.ReadTransaction();
    EXPECT_EQ(after.state, c.state);
    EXPECT_EQ(after.phase, c.phase);
    EXPECT_EQ(after.failure ? after.failure->code : "", c.failureCode);
    if (!c.failureCode.empty()) {
      EXPECT_EQ(after.failure->message, filled(c.failureMessage));
    }
    EXPECT_EQ(after.activeVersion, c.activeVersion);
    EXPECT_EQ(after.fallbackVersion, c.fallbackVersion);
    EXPECT_EQ(after.startedAt, parseTimestamp("2026-03-01T10:20:30+02:00"));
    EXPECT_EQ(outcome.result.state, c.resultState);
    // Has to come before ReadResult, which would rebuild missing files from an ended journal and
    // hide that the run did not write them.
    EXPECT_EQ(fs::exists(store.ResultPath(kID)), !c.resultState.empty());
    if (!c.resultState.empty()) {
      EXPECT_EQ(outcome.result, store.ReadResult(kID));
      EXPECT_EQ(outcome.result.failure, after.failure);
      EXPECT_TRUE(after.completedAt.has_value());
    }
  }
}

// Starts from a journal with an old failure and follows the three driver calls of a commit: the
// failure is gone before PrepareTrial, and the warnings VerifyTrial returns are already in the
// journal given to Commit.
TEST_F(ArbiterTest, TheDriverSeesEachStepsJournalAndTheCommitKeepsTheWarnings) {
  seed(journalIn(kStateStaged, kPhaseStage, Failure{"commit-failed", "old", nowUTC()}.code));

  const RunOutcome outcome = run(context::Context(clock, clock.now() + kRunBudget));

  ASSERT_FALSE(outcome.error) << outcome.error->what();
  ASSERT_EQ(driver.journals.size(), 3u);
  EXPECT_EQ(driver.journals[0].phase, kPhaseActivate);
  EXPECT_FALSE(driver.journals[0].failure);
  EXPECT_EQ(driver.journals[1].phase, kPhaseHealth);
  EXPECT_EQ(driver.journals[2].phase, kPhaseCommit);
  EXPECT_EQ(driver.journals[2].warnings, driver.warnings);
  EXPECT_EQ(outcome.result.warnings, driver.warnings);
  EXPECT_EQ(store.ReadTransaction().warnings, driver.warnings);
}

TEST_F(ArbiterTest, ACommittedJournalGivesItsStoredResultAndASecondRunChangesNothing) {
  seed(journalIn(kStateStaged, kPhaseStage, std::nullopt));
  const RunOutcome first = run(context::Context(clock, clock.now() + kRunBudget));
  ASSERT_FALSE(first.error) << first.error->what();
  // Compared as raw bytes, because a rewrite of the same journal would stamp a new updatedAt.
  const std::string journalBytes = testing::readFile(store.TransactionPath());
  const std::string resultBytes = testing::readFile(store.ResultPath(kID));
  driver.calls.clear();

  // Any write of the second run would fail.
  const RunOutcome second = run(context::Context(clock, clock.now() + kRunBudget), 1);

  EXPECT_FALSE(second.error) << second.error->what();
  EXPECT_EQ(second.result, first.result);
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_EQ(testing::readFile(store.TransactionPath()), journalBytes);
  EXPECT_EQ(testing::readFile(store.ResultPath(kID)), resultBytes);
}

// The run's context expires during PrepareTrial: it ends at start + kRunBudget, and the hook moves
// the clock one second past that. Rollback must still receive a context that has not expired.
TEST_F(ArbiterTest, ARollbackAfterTheRunsDeadlineStillGetsItsOwnBudget) {
  seed(journalIn(kStateStaged, kPhaseStage, std::nullopt));
  driver.failures["PrepareTrial"] = kPrepareError;
  // The trial outlasts the whole run's budget.
  driver.duringPrepare = [&] { clock.advance(kRunBudget + 1s); };
  const context::Context ctx(clock, clock.now() + kRunBudget);

  const RunOutcome outcome = run(ctx);

  ASSERT_TRUE(ctx.error());
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"PrepareTrial", "Rollback"}));
  EXPECT_FALSE(driver.rollbackContextError);
  // The clock has not moved since the hook, so this budget counts from the rollback and not from
  // the start of the run.
  EXPECT_EQ(driver.rollbackDeadline, clock.now() + kRollbackBudget);
  EXPECT_EQ(outcome.result.state, kStateRolledBack);
}

// A child process holds the lock while a thread runs the arbiter on the manual clock, so the
// timeout is reached without really waiting for the budget.
TEST_F(ArbiterTest, TheLockWaitEndsAtTheRunsDeadlineWhileAnotherProcessHoldsTheLock) {
  seed(journalIn(kStateStaged, kPhaseStage, std::nullopt));
  const std::string journalBytes = testing::readFile(store.TransactionPath());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // lock stays in scope while the child pauses forever; the loop also keeps the child from
    // running the rest of the test.
    auto lock = processlock::TryAcquire(TransactionLockPath(store));
    (void)!::write(ready[1], lock ? "y" : "n", 1);
    for (;;) ::pause();
  }
  char held = 0;
  // Blocks until the child has tried for the lock, so the runner cannot get there first.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  const context::Context ctx(clock, clock.now() + kRunBudget);

  std::optional<RunOutcome> outcome;
  std::thread runner([&] { outcome = Arbiter{store, &driver}.Run(ctx, kID); });
  // Time moves only after the runner sleeps on the clock, so the deadline passes during the lock
  // wait and not before it.
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(kRunBudget);
  // Joined while the child still holds the lock, and before outcome is read.
  runner.join();
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(std::string(outcome->error->what()),
            "acquire process lock " + TransactionLockPath(store).string() + ": context deadline exceeded");
  EXPECT_EQ(outcome->error->kind(), base::ErrorKind::deadline);
  EXPECT_TRUE(outcome->result.transactionID.empty());
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_EQ(testing::readFile(store.TransactionPath()), journalBytes);
}

// All rows share one driver and one seeded journal of tx-1, so the two checks after the loop cover
// every refusal at once.
TEST_F(ArbiterTest, ARunRefusesWhatItCannotStartFrom) {
  seed(journalIn(kStateStaged, kPhaseStage, std::nullopt));
  const context::Context ctx(clock, clock.now() + kRunBudget);
  // Nothing is written under this root, so its journal is missing.
  const Store emptyRoot = NewStore((root.path() / "elsewhere").string());
  struct Case {
    const char* name;
    Arbiter arbiter;
    std::string id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no store", Arbiter{std::nullopt, &driver}, kID, "update arbiter requires store and platform driver"},
      {"no driver", Arbiter{store, nullptr}, kID, "update arbiter requires store and platform driver"},
      {"no identifier", Arbiter{store, &driver}, " ", "update arbiter transaction id is required"},
      {"another transaction", Arbiter{store, &driver}, "tx-2", "update transaction changed: got tx-1, want tx-2"},
      {"no journal", Arbiter{emptyRoot, &driver}, kID, "read update transaction: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutcome outcome = c.arbiter.Run(ctx, c.id);
    ASSERT_TRUE(outcome.error);
    // Compares the beginning only, because the text after "read update transaction: " comes from
    // the failed file read.
    EXPECT_EQ(std::string(outcome.error->what()).rfind(c.expected, 0), 0u) << outcome.error->what();
    EXPECT_TRUE(outcome.result.transactionID.empty());
  }
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_EQ(store.ReadTransaction().state, kStateStaged);
}

}  // namespace
}  // namespace tessel::updateengine
