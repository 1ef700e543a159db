/*
 * Carries one update transaction from its stored journal to an end state and reports the outcome
 * as a value. Run checks its inputs and turns exceptions into outcomes, while run() takes the
 * lock, reads the journal and hands it to TransactionRun, whose resume chooses between a trial, a
 * rollback and a stored result. The trial writes the journal before each driver call, so the state
 * on disk tells a later run that a trial was under way. Once that first write has succeeded, a
 * failed step up to and including the driver's Commit leads to rollBack.
 */
#include "internal/updateengine/arbiter.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "internal/faulthooks/fault_hooks.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/budgets.h"
#include "internal/updateengine/crash_points.h"
#include "internal/updateengine/failure_codes.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/messages.h"
#include "internal/updateengine/state.h"

namespace tessel::updateengine {
namespace {

// Keeps a base::Error as it is; any other exception is reduced to its text and the kind that
// base::kindOf finds.
base::Error asError(const std::exception& error) {
  if (auto known = dynamic_cast<const base::Error*>(&error)) return *known;
  return base::Error(error.what(), base::kindOf(error));
}

// The failure of one step, none when it succeeded; the crash point `point` comes first.
template <typename Step>
std::optional<base::Error> attempt(const char* point, Step step) {
  // The crash point sits inside the try, so an injected exception takes the same path as one
  // thrown by the step.
  try {
    faulthooks::crashPoint(point);
    step();
    return std::nullopt;
  } catch (const std::exception& error) {
    return asError(error);
  }
}

// One run of the engine over one store and driver, from the locked journal on.
class TransactionRun {
 public:
  TransactionRun(const context::Context& ctx, const Store& store, Driver& driver)
      : ctx_(ctx), store_(store), driver_(driver) {}

  RunOutcome resume(const Transaction& journal) {
    if (journal.state == kStateStaged) return trial(journal);
    // A rolling_back journal is rolled back from the start, so the driver's Rollback can be called
    // more than once for one transaction. The failure recorded earlier is replaced by
    // trial-interrupted.
    if (journal.state == kStateTrial || journal.state == kStateRollingBack) {
      return rollBack(journal, kTrialInterruptedCode, base::Error(kTrialInterrupted));
    }
    // The error stays empty here even when the run that ended the transaction returned one beside
    // its result.
    if (isTerminalState(journal.state)) return {store_.ReadResult(journal.transactionID), std::nullopt};
    throw base::Error(fillIn(kUnsupportedTransactionState, {journal.state}));
  }

 private:
  RunOutcome trial(Transaction journal) {
    journal.state = kStateTrial;
    journal.phase = kPhaseActivate;
    journal.failure.reset();
    // Nothing has changed yet: a failure here ends the run without a rollback.
    faulthooks::crashPoint(kBeforeTrialJournal);
    // The trial state must be stored before PrepareTrial touches the system: a run that dies after
    // this write leaves a journal that the next run rolls back.
    store_.WriteTransaction(journal);

    if (auto error = attempt(kBeforePrepareTrial, [&] { driver_.PrepareTrial(ctx_, journal); })) {
      return rollBack(journal, kTrialActivationFailed, *error);
    }
    journal.phase = kPhaseHealth;
    if (auto error = attempt(kBeforeHealthJournal, [&] { store_.WriteTransaction(journal); })) {
      return rollBack(journal, kTrialJournalFailed, *error);
    }
    std::vector<std::string> warnings;
    if (auto error = attempt(kBeforeVerifyTrial, [&] { warnings = driver_.VerifyTrial(ctx_, journal); })) {
      return rollBack(journal, kTrialVerificationFailed, *error);
    }
    journal.phase = kPhaseCommit;
    // The warnings travel in the journal from here on, so they reach the result whether the commit
    // succeeds or is rolled back.
    journal.warnings = warnings;
    if (auto error = attempt(kBeforeCommitJournal, [&] { store_.WriteTransaction(journal); })) {
      return rollBack(journal, kCommitJournalFailed, *error);
    }
    if (auto error = attempt(kBeforeCommit, [&] { driver_.Commit(ctx_, journal); })) {
      return rollBack(journal, kCommitFailed, *error);
    }
    // With source 1.4 and target 1.5, a commit records active 1.5 and fallback 1.4; a rollback
    // records 1.4 for both.
    journal.activeVersion = journal.targetVersion;
    journal.fallbackVersion = journal.sourceVersion;
    // The driver has committed: a failure to record it is returned as it is, never rolled back.
    faulthooks::crashPoint(kBeforeComplete);
    return {store_.Complete(journal, kStateCommitted, std::nullopt, journal.warnings), std::nullopt};
  }

  RunOutcome rollBack(Transaction journal, std::string_view code, const base::Error& cause) {
    const Failure failure{std::string(code), cause.what(), nowUTC()};
    journal.state = kStateRollingBack;
    journal.phase = kPhaseRollback;
    journal.failure = failure;
    // The driver's Rollback is called only after this write has succeeded. Otherwise the run ends
    // with an empty result and both errors joined.
    if (auto error = attempt(kBeforeRollbackJournal, [&] { store_.WriteTransaction(journal); })) {
      return {{}, base::join({cause, wrapIn(kPersistRollbackJournal, {}, *error)})};
    }
    // The rollback must be able to finish after the run's own deadline has passed.
    const context::Context rollbackContext = ctx_.detached(faulthooks::scaled(kRollbackBudget));
    auto rollbackError = attempt(kBeforeRollback, [&] { driver_.Rollback(rollbackContext, journal); });
    journal.activeVersion = journal.sourceVersion;
    journal.fallbackVersion = journal.sourceVersion;
    // A rollback that worked still returns the error that started it, next to the result.
    if (!rollbackError) return complete(journal, kStateRolledBack, failure, {cause}, cause);

    // The stored failure message joins the plain texts of both errors, while the error returned to
    // the caller has the rollback's part wrapped in kRollbackFailed.
    const base::Error both = base::join({cause, *rollbackError});
    const Failure rollbackFailure{std::string(kRollbackFailedCode), both.what(), nowUTC()};
    return complete(journal, kStateFailed, rollbackFailure, {cause, *rollbackError},
                    base::join({cause, wrapIn(kRollbackFailed, {}, *rollbackError)}));
  }

  // Ends a rolled back transaction: its result with `outcome`, or, when completing fails, no
  // result and `causes` joined with that failure.
  RunOutcome complete(Transaction& journal, std::string_view state, const Failure& failure,
                      std::vector<base::Error> causes, const base::Error& outcome) {
    std::optional<Result> result;
    auto error = attempt(kBeforeComplete,
                         [&] { result = store_.Complete(journal, state, failure, journal.warnings); });
    // No error means that the step ran to its end, so the result is set here.
    if (!error) return {*result, outcome};
    causes.push_back(*error);
    return {{}, base::join(causes)};
  }

  const context::Context& ctx_;
  const Store& store_;
  Driver& driver_;
};

RunOutcome run(const context::Context& ctx, const Store& store, Driver& driver, std::string_view transactionID) {
  // The lock comes before the read, so another run that takes it cannot change the journal between
  // reading and resuming.
  const processlock::Lock lock = processlock::Acquire(ctx, TransactionLockPath(store));
  Transaction journal;
  try {
    journal = store.ReadTransaction();
  } catch (const std::exception& error) {
    throw wrapIn(kReadTransaction, {}, error);
  }
  // The comparison is exact. Run trims the identifier only to see whether it is blank, so " a1"
  // passes that test but does not match a journal with "a1".
  if (journal.transactionID != transactionID) {
    throw base::Error(fillIn(kTransactionChanged, {journal.transactionID, std::string(transactionID)}));
  }
  return TransactionRun(ctx, store, driver).resume(journal);
}

}  // namespace

std::filesystem::path TransactionLockPath(const Store& store) {
  return store.TransactionPath().parent_path() / "transaction.lock";
}

RunOutcome Arbiter::Run(const context::Context& ctx, std::string_view transactionID) const {
  try {
    // Both checks stand inside the try, so a missing store or driver is reported in the outcome
    // too, and they come before either is dereferenced.
    if (!store || driver == nullptr) throw base::Error(kStoreAndDriverRequired);
    if (base::trimBlanksAndLineBreaks(transactionID).empty()) throw base::Error(kArbiterTransactionIDRequired);
    return run(ctx, *store, *driver, transactionID);
  } catch (const std::exception& error) {
    return {{}, asError(error)};
  }
}

}  // namespace tessel::updateengine
