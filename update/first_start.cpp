/*
 * Takes a newly started app from a pending update to an accepted one. prepareStartup settles
 * recovery, reads the freeze record and journal into StartRecords, restores the services and
 * writes the hand-off, waits while the transaction is open, then finishes. Those records are a
 * snapshot handed from step to step, while the journal's state is read afresh during the wait and
 * again before the finish.
 */
#include "update/first_start.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/async/background.h"
#include "base/async/sleep_for.h"
#include "base/paths.h"
#include "config/deployment_metadata.h"
#include "config/private_files.h"
#include "platform/main_bundle.h"
#include "update/journal_binding.h"
#include "update/transaction_recovery.h"
#include "update/update_acceptance.h"
#include "update/update_error.h"
#include "update/update_files.h"
#include "update/update_state_files.h"

namespace tessel::update::TesselAppUpdate {

namespace fs = std::filesystem;

namespace {

using Kind = TesselUpdateError::Kind;
using Outcome = DesktopUpdateTransactionRecovery::Outcome;
using Services = std::shared_ptr<UpdateServices>;

void requireThat(bool condition) {
  if (!condition) throw TesselUpdateError(Kind::needsAttention);
}

// What the start works from: the freeze record, the journal as first read, and the build.
struct StartRecords {
  DesktopUpdateServiceState record;
  std::optional<DesktopUpdateTransactionEnvelope> journal;
  config::TesselDeploymentMetadata running;
};

// A terminal or recovered transaction that ended as failed stops the start just as a blocked one
// does. A live arbiter lets it go on, because that arbiter waits for the hand-off
// restoreAndHandOff writes.
bool recoveryLetsStartGoOn(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::blocked:
      return false;
    case Outcome::Kind::terminal:
    case Outcome::Kind::recovered:
      return outcome.state != DesktopUpdateTransactionState::failed;
    case Outcome::Kind::noTransaction:
    case Outcome::Kind::liveArbiter:
      return true;
  }
  return false;
}

// The freeze record and the journal, each checked against this installation and build; none
// when there is no record. Blocks.
std::optional<StartRecords> readStartRecords(const config::AppPaths& paths) {
  fs::path recordFile = paths.updateServiceStateFile();
  if (!base::somethingAt(recordFile)) return std::nullopt;
  StartRecords records{
      decodeUpdateServiceState(config::TesselPrivateFiles::readPrivate(recordFile)), std::nullopt,
      config::TesselDeploymentMetadata::parse(
          platform::makeBundleAt(paths.appBundle)->infoDictionary())};
  requireThat(records.record.schemaVersion == 1 &&
              records.record.productNamespace == paths.productIdentity.productNamespace);
  // A missing journal is allowed and leaves the member empty; one that exists must decode and
  // match this build, or the start ends with an error.
  if (base::somethingAt(DesktopUpdateTransactionRecovery::journalPath(paths))) {
    records.journal = readTransactionJournal(paths);
    requireThat(boundToInstalledBuild(*records.journal, paths, records.running.sourceCommit));
  }
  return records;
}

std::optional<DesktopUpdateHandoff> readHandoff(const config::AppPaths& paths) {
  try {
    return decodeUpdateHandoff(config::TesselPrivateFiles::readPrivate(handoffFile(paths)));
  } catch (const std::exception&) {
    // A hand-off that is missing or cannot be read or decoded counts as none, which sends the
    // start through the full restore, where a new one is written.
    return std::nullopt;
  }
}

// A start after the lock was released for this transaction and build: only the acceptance is
// left.
bool onlyAcceptanceLeft(const StartRecords& records, const std::optional<DesktopUpdateHandoff>& handoff) {
  // An absent lock flag counts as unlocked.
  if (records.record.updateLocked.value_or(false) || !handoff) return false;
  std::optional<std::string> journalID;
  if (records.journal) journalID = records.journal->transactionID;
  // Two absent ids are equal, so a record without a journal matches a hand-off written without a
  // transaction id.
  return handoff->transactionID == journalID &&
         handoff->sourceCommit == records.running.sourceCommit;
}

// The runtime and the services back with the Tunnel off, and the hand-off the arbiter waits
// for. Blocks.
void restoreAndHandOff(const config::AppPaths& paths, UpdateServices& services,
                       const StartRecords& records) {
  const DesktopUpdateServiceState& record = records.record;
  services.prepareProductSurface(records.running.sourceCommit);
  if (base::somethingAt(paths.configurationFile())) services.initializeCodingAgentDefaults();
  // The Tunnel is held off here and in the recovery below whatever record.tunnelEnabled says;
  // finishUpdate turns it on once the transaction has ended.
  services::DesktopUpdateRegistrationState registrations =
      services.restoreRegistrations(record.coreEnabled, false);
  services.recoverServices(record.coreEnabled, false);
  // Asked for only after the recovery, so the hand-off names the processes as the recovery left
  // them. The hand-off is written last, so an error in a step above leaves no new one for the
  // arbiter.
  services::ServiceProcessIDs pids = services.processIDs();
  DesktopUpdateHandoff handoff{
      .schemaVersion = 1,
      .transactionID = records.journal ? std::optional(records.journal->transactionID) : std::nullopt,
      .targetVersion = records.running.productVersion,
      .coreRegistration = registrations.core,
      .tunnelRegistration = registrations.tunnel,
      .productNamespace = paths.productIdentity.productNamespace,
      .sourceCommit = records.running.sourceCommit,
      .corePID = pids.core,
      .tunnelPID = pids.tunnel,
  };
  writeUpdateHandoff(handoff, handoffFile(paths));
}

bool stillOpen(DesktopUpdateTransactionState state) {
  return state == DesktopUpdateTransactionState::trial ||
         state == DesktopUpdateTransactionState::staged ||
         state == DesktopUpdateTransactionState::rollingBack;
}

// Re-reads the journal; a transaction of another id needs attention. Blocks.
DesktopUpdateTransactionEnvelope rereadJournal(const config::AppPaths& paths,
                                               const std::string& transactionID) {
  DesktopUpdateTransactionEnvelope journal = readTransactionJournal(paths);
  requireThat(journal.transactionID == transactionID);
  return journal;
}

// Sleeps and re-reads the journal until the transaction has been committed or rolled back, at
// most timings.firstStartWaitCount times.
base::Task<void> waitForTransactionEnd(config::AppPaths paths, std::string transactionID,
                                       UpdateTimings timings) {
  auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(timings.firstStartWaitInterval);
  // Running out of sleeps returns just as an ended transaction does; finishUpdate reads the
  // journal again and is what throws if it is still open. With a count of 3 there are at most
  // three sleeps and three reads, each read after its sleep.
  for (int sleeps = 0; sleeps < timings.firstStartWaitCount; ++sleeps) {
    co_await base::sleepFor(interval);
    auto read = [paths, transactionID] { return rereadJournal(paths, transactionID); };
    DesktopUpdateTransactionEnvelope journal = co_await base::background(std::move(read));
    if (allowsAutomaticCleanup(journal.state)) co_return;
  }
}

// The final check, the Tunnel back on, the lock released and the acceptance. Blocks.
void finishUpdate(const config::AppPaths& paths, UpdateServices& services,
                  const StartRecords& records, const UpdateSettings& settings) {
  const DesktopUpdateServiceState& record = records.record;
  if (records.journal) {
    // This also catches a journal whose first state was neither open nor ended, for which no wait
    // took place.
    requireThat(allowsAutomaticCleanup(rereadJournal(paths, records.journal->transactionID).state));
  }
  if (record.tunnelEnabled) {
    try {
      services.setTunnelEnabled(true);
    } catch (const std::exception&) {
      // A Tunnel that cannot be turned on is logged and does not stop the update; the recovery
      // below still asks for it.
      settings.log->log(kTunnelUnavailableAfterUpdateLine);
    }
    services.recoverServices(record.coreEnabled, true);
  }
  // The unlock is written before acceptance: if acceptance then throws, the next start that finds
  // this record and a matching hand-off goes straight to acceptance and leaves the services alone.
  DesktopUpdateServiceState unlocked = record;
  unlocked.schemaVersion = 1;
  unlocked.updateLocked = false;
  writeUpdateServiceState(unlocked, paths.updateServiceStateFile());
  // Removal comes after the unlocked write, so if it fails, which is ignored, the record left
  // behind is an unlocked one. With a journal the record stays.
  if (!records.journal) {
    std::error_code ignored;
    fs::remove(paths.updateServiceStateFile(), ignored);
  }
  finalizeAcceptance(services, paths, settings);
}

}  // namespace

base::Task<bool> prepareStartup(config::AppPaths paths, UpdateSettings settings) {
  Services services = settings.services(paths);
  Outcome recovery =
      co_await DesktopUpdateTransactionRecovery::recoverIfNeeded(paths, std::nullopt, settings);
  // Comes before the records are read, so that they show the journal as the recovery left it.
  requireThat(recoveryLetsStartGoOn(recovery));

  auto read = [paths] { return readStartRecords(paths); };
  std::optional<StartRecords> records = co_await base::background(std::move(read));
  if (!records) co_return false;

  auto readOwnHandoff = [paths] { return readHandoff(paths); };
  std::optional<DesktopUpdateHandoff> handoff = co_await base::background(std::move(readOwnHandoff));
  if (onlyAcceptanceLeft(*records, handoff)) {
    auto accept = [services, paths, settings] { finalizeAcceptance(*services, paths, settings); };
    co_await base::background(std::move(accept));
    co_return true;
  }

  auto restore = [services, paths, records] { restoreAndHandOff(paths, *services, *records); };
  co_await base::background(std::move(restore));
  // This state dates from before the restore, so a transaction that ended meanwhile is noticed
  // only after the wait's first sleep.
  if (records->journal && stillOpen(records->journal->state)) {
    base::Task<void> wait =
        waitForTransactionEnd(paths, records->journal->transactionID, settings.timings);
    co_await std::move(wait);
  }
  auto finish = [services, paths, records, settings] {
    finishUpdate(paths, *services, *records, settings);
  };
  co_await base::background(std::move(finish));
  co_return true;
}

}  // namespace tessel::update::TesselAppUpdate
