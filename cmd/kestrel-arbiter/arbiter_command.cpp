/*
 * Carries one arbiter run from command line to exit status. The inner run function checks the
 * options, the journal and the running copy in that order before it starts the engine, and throws
 * when a check fails. runArbiter turns such an exception, or an error inside the outcome, into a
 * line on the error stream and status 1.
 */
#include "cmd/kestrel-arbiter/arbiter_command.h"

#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "base/text.h"
#include "cmd/kestrel-arbiter/arbiter_options.h"
#include "cmd/kestrel-arbiter/messages.h"
#include "internal/context/context.h"
#include "internal/faulthooks/fault_hooks.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/arbiter.h"
#include "internal/updateengine/budgets.h"
#include "internal/updateengine/json_encoding.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/store.h"
#include "internal/updateplatform/darwin_driver.h"
#include "tessel_build_config.h"

namespace tessel::arbitercmd {

namespace {

using updateengine::fillIn;

// Whether another arbiter holds the transaction lock now; a lock taken here is let go at once.
bool heldByAnotherArbiter(const updateengine::Store& store) {
  // An empty result means the lock is taken. The answer holds only for this moment, as the lock is
  // free again on return.
  std::optional<processlock::Lock> lock = processlock::TryAcquire(updateengine::TransactionLockPath(store));
  if (!lock) return true;
  lock->Release();
  return false;
}

// The run's outcome: none when it ended without a word (a recovery left alone).
std::optional<updateengine::RunOutcome> run(const std::vector<std::string>& arguments, const ArbiterSelf& self,
                                            const platform::ToolPaths& tools, std::ostream& err) {
  ArbiterOptions options = parseArbiterOptions(arguments, err);
  std::string transactionID = base::trimBlanksAndLineBreaks(options.transactionID);
  // Blank values count as missing, and leftover arguments are refused rather than ignored.
  if (!options.remaining.empty() || base::trimBlanksAndLineBreaks(options.root).empty() || transactionID.empty()) {
    throw base::Error(kUsage);
  }
  updateengine::Store store = updateengine::NewStore(options.root);
  updateengine::Transaction journal;
  try {
    journal = store.ReadTransaction();
  } catch (const std::exception& error) {
    // Adds that reading the journal failed, while keeping the cause in the message.
    throw updateengine::wrapIn(kReadTransaction, {}, error);
  }
  // The journal may by now describe another transaction; the caller's ID, trimmed of blanks, must
  // match before anything is driven.
  if (journal.transactionID != transactionID) {
    throw base::Error(fillIn(kTransactionChanged, {journal.transactionID, transactionID}));
  }
  base::SteadyClock clock;
  // This context has no budget; the run budget starts only further down, so the check does not use
  // it up.
  validateKnownGoodSource(context::Context(clock), tools, journal, self);
  // Comes after validation, so even a recovery that would be left alone fails on a bad copy.
  if (options.recoverIfUnlocked && heldByAnotherArbiter(store)) return std::nullopt;

  updateplatform::DarwinDriver driver(options.root, tools);
  const context::Context ctx =
      context::Context(clock).withBudget(faulthooks::scaled(updateengine::kRunBudget));
  updateengine::Arbiter arbiter{store, &driver};
  return arbiter.Run(ctx, journal.transactionID);
}

}  // namespace

std::string arbiterVersion() { return TESSEL_PROJECT_VERSION; }

int runArbiter(const std::vector<std::string>& arguments, const ArbiterSelf& self, const platform::ToolPaths& tools,
               std::ostream& out, std::ostream& err) {
  std::optional<updateengine::RunOutcome> outcome;
  try {
    outcome = run(arguments, self, tools, err);
  } catch (const std::exception& error) {
    err << error.what() << '\n';
    return 1;
  }
  // A recovery left alone is a success without output.
  if (!outcome) return 0;
  // Written before the error is looked at, because an outcome can hold both a result and an error.
  // An empty ID means there is no transaction to report.
  if (!outcome->result.transactionID.empty()) out << updateengine::encodeLine(outcome->result) << std::flush;
  if (outcome->error) {
    err << outcome->error->what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace tessel::arbitercmd
