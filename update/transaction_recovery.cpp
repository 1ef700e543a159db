/*
 * Settles an update transaction that the journal still holds, by running that transaction's
 * arbiter copy and then reading the journal again. recoverIfNeeded moves the work to the
 * background, classify answers the kinds that need no run, and an open transaction goes through
 * the copy check, the run and the second read. The journal outranks the exit status, which matters
 * only while the transaction is still open. Doubtful cases end as blocked, so a caller can take
 * recovered to mean that the journal was read as terminal after the run.
 */
#include "update/transaction_recovery.h"

#include <climits>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include "base/async/background.h"
#include "update/arbiter_copy_check.h"
#include "update/arbiter_copy_run.h"

namespace tessel::update::DesktopUpdateTransactionRecovery {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTransactionChanged =
    "Kestrel update recovery: durable transaction changed or disappeared during recovery.";
constexpr std::string_view kUnableToStartPrefix =
    "Kestrel update recovery: unable to start source Arbiter: ";
constexpr std::string_view kDeadlineExceeded =
    "Kestrel update recovery: source Arbiter exceeded the recovery deadline.";

// The number can also be a signal: a copy ended by signal 9 is logged as status 9.
std::string exitStatusLine(int status, DesktopUpdateTransactionState state) {
  return "Kestrel update recovery: source Arbiter exited with status " + std::to_string(status) +
         " while transaction remained " + std::string(rawValue(state)) + ".";
}

// The journal read again after the copy ran: none, with the line logged, when it is gone,
// unreadable or another transaction's.
std::optional<DesktopUpdateTransactionEnvelope> sameTransaction(const config::AppPaths& paths,
                                                                const std::string& transactionID,
                                                                platform::SystemLog& log) {
  // The copy is a separate process, so the envelope held from before the run can be out of date.
  Inspection after = inspect(paths, log);
  // A journal replaced in the meantime may be terminal too; without the id comparison its state
  // would be reported under this transaction's id.
  if (!after.transaction || after.transaction->transactionID != transactionID) {
    log.log(kTransactionChanged);
    return std::nullopt;
  }
  return after.transaction;
}

// The journal decides once the copy was ended at its deadline: only a terminal one counts.
Outcome outcomeAfterDeadline(const config::AppPaths& paths, const std::string& transactionID,
                             platform::SystemLog& log) {
  log.log(kDeadlineExceeded);
  std::optional<DesktopUpdateTransactionEnvelope> after = sameTransaction(paths, transactionID, log);
  // Ended at the deadline, the copy left no status that could point to a live arbiter, so an open
  // journal means blocked here.
  if (!after || !isTerminal(after->state)) return Outcome::blocked();
  return Outcome::recovered(transactionID, after->state);
}

Outcome classify(const config::AppPaths& paths, const Inspection& inspection,
                 const UpdateSettings& settings) {
  switch (inspection.kind) {
    case Inspection::Kind::absent:
      return Outcome::noTransaction();
    case Inspection::Kind::unreadable:
      return Outcome::blocked();
    case Inspection::Kind::terminal:
      if (!inspection.transaction) return Outcome::blocked();
      return Outcome::terminal(inspection.transaction->transactionID,
                               inspection.transaction->state);
    case Inspection::Kind::nonTerminal:
      if (!inspection.transaction) return Outcome::blocked();
      return recoverNonTerminalTransaction(paths, *inspection.transaction,
                                           settings.timings.recoveryLimit, settings);
  }
  return Outcome::blocked();
}

}  // namespace

Outcome Outcome::liveArbiter(std::string transactionID) {
  return {Kind::liveArbiter, std::move(transactionID), std::nullopt};
}
Outcome Outcome::terminal(std::string transactionID, DesktopUpdateTransactionState state) {
  return {Kind::terminal, std::move(transactionID), state};
}
Outcome Outcome::recovered(std::string transactionID, DesktopUpdateTransactionState state) {
  return {Kind::recovered, std::move(transactionID), state};
}
Outcome Outcome::noTransaction() { return {Kind::noTransaction, {}, std::nullopt}; }
Outcome Outcome::blocked() { return {Kind::blocked, {}, std::nullopt}; }

const char* rawValue(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::liveArbiter:
      return "liveArbiter";
    case Outcome::Kind::terminal:
      return "terminal";
    case Outcome::Kind::recovered:
      return "recovered";
    case Outcome::Kind::noTransaction:
      return "noTransaction";
    case Outcome::Kind::blocked:
      return "blocked";
  }
  return "unknown";
}

// GoogleTest finds this through the namespace of Outcome, so it has to stay beside the type. An
// outcome without id or state prints as the bare kind, such as blocked.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << rawValue(outcome.kind);
  if (!outcome.transactionID.empty()) *out << "(" << outcome.transactionID;
  if (outcome.state) *out << ", " << rawValue(*outcome.state);
  if (!outcome.transactionID.empty()) *out << ")";
}

fs::path arbitersDirectory(const config::AppPaths& paths) {
  return paths.applicationSupportDirectory() / "update" / "arbiters";
}

fs::path expectedArbiterPath(const config::AppPaths& paths, const std::string& transactionID) {
  return arbitersDirectory(paths) / transactionID / "kestrel-arbiter";
}

std::optional<fs::path> canonicalPath(const fs::path& path) {
  char resolved[PATH_MAX];
  // realpath fails for a missing component, so a result also shows that the path existed at the
  // time of the call.
  if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return fs::path(resolved);
}

// The parameters are taken by value because the coroutine can suspend and outlive the caller's
// arguments.
base::Task<Outcome> recoverIfNeeded(config::AppPaths paths, std::optional<Inspection> inspection,
                                    UpdateSettings settings) {
  auto work = [paths = std::move(paths), inspection = std::move(inspection),
               settings = std::move(settings)]() -> Outcome {
    try {
      return classify(paths, inspection ? *inspection : inspect(paths, *settings.log), settings);
    } catch (const std::exception&) {
      return Outcome::blocked();
    }
  };
  Outcome outcome = co_await base::background(std::move(work));
  co_return outcome;
}

Outcome recoverNonTerminalTransaction(const config::AppPaths& paths,
                                      const DesktopUpdateTransactionEnvelope& transaction,
                                      std::chrono::duration<double> recoveryTimeout,
                                      const UpdateSettings& settings) {
  // The check comes before any process is started, and the path it returns is the one that runs.
  std::optional<fs::path> copy = verifiedArbiterCopy(paths, transaction, settings);
  if (!copy) return Outcome::blocked();
  const std::string& id = transaction.transactionID;
  ArbiterCopyExit exit;
  try {
    exit = runArbiterCopy(*copy,
                          {"--root", paths.applicationSupportDirectory().string(),
                           "--transaction-id", id, "--recover-if-unlocked"},
                          recoveryTimeout, settings.timings.arbiterPollInterval);
  } catch (const std::system_error& error) {
    settings.log->log(std::string(kUnableToStartPrefix) + error.code().message());
    return Outcome::blocked();
  }
  // Tests whether a status is present, not its value: an exit with 0 still goes to
  // outcomeAfterArbiterExit.
  if (!exit.status) return outcomeAfterDeadline(paths, id, *settings.log);
  return outcomeAfterArbiterExit(paths, id, *exit.status, *settings.log);
}

Outcome outcomeAfterArbiterExit(const config::AppPaths& paths, const std::string& transactionID,
                                int status, platform::SystemLog& log) {
  std::optional<DesktopUpdateTransactionEnvelope> after = sameTransaction(paths, transactionID, log);
  if (!after) return Outcome::blocked();
  // The journal is tested before the status: a copy that finished the transaction and then exited
  // with 1 still counts as recovered. With the journal open, 1 gives blocked and 0 gives
  // liveArbiter.
  if (isTerminal(after->state)) return Outcome::recovered(transactionID, after->state);
  if (status != 0) {
    log.log(exitStatusLine(status, after->state));
    return Outcome::blocked();
  }
  return Outcome::liveArbiter(transactionID);
}

bool permitsDeferredTunnelRecovery(const config::AppPaths& paths,
                                   const std::string& installedCommit,
                                   const DesktopUpdateServiceState& serviceState) {
  // updateLocked is optional, and an empty optional differs from false, so a record without the
  // flag is refused here, while removeSettledRecord takes the same gap as unlocked.
  if (serviceState.schemaVersion != 1 || serviceState.updateLocked != false ||
      !serviceState.coreEnabled) {
    return false;
  }
  if (serviceState.productNamespace != paths.productIdentity.productNamespace ||
      !serviceState.sourceCommit) {
    return false;
  }
  // The journal is loaded only after the record has passed its own tests, and a journal that
  // cannot be loaded refuses.
  DesktopUpdateTransactionEnvelope journal;
  try {
    journal = loadTransaction(paths);
  } catch (const std::exception&) {
    return false;
  }
  if (journal.state != DesktopUpdateTransactionState::committed || !journal.macOS) return false;
  // For a record from commit A and a journal from A to B, the answer is true when B is installed
  // and false when A still is.
  return journal.macOS->sourceCommit == serviceState.sourceCommit &&
         journal.macOS->targetCommit == installedCommit;
}

}  // namespace tessel::update::DesktopUpdateTransactionRecovery
