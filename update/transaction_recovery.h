#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "base/async/task.h"
#include "config/app_paths.h"
#include "update/transaction_journal.h"
#include "update/update_settings.h"
#include "update/update_state_files.h"

namespace tessel::update {

namespace DesktopUpdateTransactionRecovery {

// What a recovery found or brought about.
struct Outcome {
  enum class Kind {
    // The arbiter copy exited 0 with the journal still open: a live arbiter owns the transaction.
    liveArbiter,
    // The journal was already terminal when inspected.
    terminal,
    // The journal became terminal (committed, rolled_back or failed) during the recovery run.
    recovered,
    // There is no journal.
    noTransaction,
    // The journal is unreadable, the arbiter copy failed a check or could not start, or the
    // transaction is still open after the run. Nothing was changed by the app.
    blocked,
  };
  Kind kind = Kind::blocked;
  // Set for liveArbiter, terminal and recovered; empty otherwise.
  std::string transactionID;
  // Set for terminal and recovered.
  std::optional<DesktopUpdateTransactionState> state;

  bool operator==(const Outcome&) const = default;

  static Outcome liveArbiter(std::string transactionID);
  static Outcome terminal(std::string transactionID, DesktopUpdateTransactionState state);
  static Outcome recovered(std::string transactionID, DesktopUpdateTransactionState state);
  static Outcome noTransaction();
  static Outcome blocked();
};

// The kind's name ("liveArbiter", ...), for logs and test output.
const char* rawValue(Outcome::Kind kind);
void PrintTo(const Outcome& outcome, std::ostream* out);

// <private folder>/update/arbiters: the folder holding each transaction's arbiter copy.
std::filesystem::path arbitersDirectory(const config::AppPaths& paths);
// arbitersDirectory/<id>/kestrel-arbiter: the copy a transaction must name.
std::filesystem::path expectedArbiterPath(const config::AppPaths& paths,
                                          const std::string& transactionID);

// The journal's outcome for this start: `inspection`, or the journal inspected now when none,
// classified; an open transaction is handed to recoverNonTerminalTransaction on a background
// thread while the calling task waits. Uses settings' log, tools, process runner and timings
// (recoveryLimit bounds the arbiter's run). Never throws.
base::Task<Outcome> recoverIfNeeded(config::AppPaths paths, std::optional<Inspection> inspection,
                                    UpdateSettings settings);

// Blocking. Verifies the open transaction's arbiter copy (its path, id, identity, target bundle,
// digest through one descriptor, and two codesign checks, each bounded by
// timings.codesignTimeout) and runs it in recovery mode in a session of its own with its output
// on the null device, for at most `recoveryTimeout` (negative counts as 0): past it the copy
// gets SIGTERM and SIGKILL and the journal decides. Every failed check gives blocked, some
// after a line to settings.log. Never throws.
Outcome recoverNonTerminalTransaction(const config::AppPaths& paths,
                                      const DesktopUpdateTransactionEnvelope& transaction,
                                      std::chrono::duration<double> recoveryTimeout,
                                      const UpdateSettings& settings);

// Blocking. The outcome once the arbiter copy of `transactionID` has exited with `status` (its
// exit code, or the signal that ended it): the journal, read again, decides; a missing or
// foreign journal and an open one after a non-zero status give blocked with a line to `log`.
Outcome outcomeAfterArbiterExit(const config::AppPaths& paths, const std::string& transactionID,
                                int status, platform::SystemLog& log);

// The absolute path of the existing `path` with every symbolic link resolved (realpath); none
// when it cannot be resolved.
std::optional<std::filesystem::path> canonicalPath(const std::filesystem::path& path);

// Whether the Tunnel may be recovered although the freeze record `serviceState` is still
// present: the record is an unlocked one of this identity with the Core enabled, and the journal
// is a committed update from the record's commit to `installedCommit`, the running build's.
// Never throws.
bool permitsDeferredTunnelRecovery(const config::AppPaths& paths,
                                   const std::string& installedCommit,
                                   const DesktopUpdateServiceState& serviceState);

}  // namespace DesktopUpdateTransactionRecovery

}  // namespace tessel::update
