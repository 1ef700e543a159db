/*
 * Cleans up after an update transaction that has ended, by deleting the trial app and the
 * directory of the arbiter named in its journal. finalizeUpdate looks for a transaction, waits for
 * its lock, reads the journal under that lock and deletes only when the state is an ended one.
 * Having nothing to finalize is a success, and exceptions become a failed verb result.
 */
#include "standins/kestrel/update_finalize.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/arbiter.h"
#include "internal/updateengine/store.h"
#include "internal/updateplatform/plan.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long an arbiter that has just ended its transaction may keep the lock.
constexpr std::chrono::seconds kLockWait{5};

std::optional<processlock::Lock> waitForLock(const updateengine::Store& store) {
  auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    // The lock is tried before the clock is checked, so at least one attempt is made; an empty
    // result means the time ran out.
    std::optional<processlock::Lock> lock = processlock::TryAcquire(updateengine::TransactionLockPath(store));
    if (lock || std::chrono::steady_clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(processlock::kRetryInterval);
  }
}

bool missingFile(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  return system && system->code() == std::errc::no_such_file_or_directory;
}

}  // namespace

VerbResult finalizeUpdate(const KestrelContext& context) {
  try {
    fs::path root = context.paths.applicationSupportDirectory();
    updateengine::Store store = updateengine::NewStore(root.string());
    // Looked at without following links, so a dangling link still counts as a transaction. Without
    // one, the lock is never touched.
    if (fs::symlink_status(store.TransactionPath()).type() == fs::file_type::not_found) {
      return VerbResult{0, "No update transaction to finalize.\n", ""};
    }
    std::optional<processlock::Lock> lock = waitForLock(store);
    if (!lock) return verbFailure("kestrel: tessel-update: an update arbiter still holds the transaction");
    updateengine::Transaction journal;
    try {
      journal = store.ReadTransaction();
    } catch (const std::exception& error) {
      // The journal may have vanished while this waited for the lock, which again means nothing to
      // do; other read errors go to the outer handler.
      if (missingFile(error)) return VerbResult{0, "No update transaction to finalize.\n", ""};
      throw;
    }
    if (journal.state != updateengine::kStateCommitted && journal.state != updateengine::kStateRolledBack) {
      return verbFailure("kestrel: tessel-update: update transaction " + journal.transactionID + " is " +
                         journal.state + ", not ended");
    }
    // Must stay ahead of the deletions, because the paths removed recursively below come from the
    // journal.
    updateplatform::ValidateTesselPlan(store.root, journal);
    fs::remove_all(journal.macOS->trialAppPath);
    // Removes the whole directory that holds the arbiter, not just its file. A path that is
    // already gone is no error for remove_all, so a repeated run gets through.
    fs::remove_all(fs::path(journal.macOS->sourceArbiterPath).parent_path());
    lock->Release();
    return VerbResult{0, "Update transaction " + journal.transactionID + " finalized.\n", ""};
  } catch (const std::exception& error) {
    return verbFailure("kestrel: tessel-update: " + std::string(error.what()));
  }
}

}  // namespace tessel::standins
