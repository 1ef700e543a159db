#include "update/update_acceptance.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "config/private_files.h"
#include "update/transaction_journal.h"
#include "update/update_state_files.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;

// The Core's finalize command ran and exited 0.
bool coreFinalized(const config::AppPaths& paths, const UpdateSettings& settings) {
  try {
    platform::ProcessExecution execution = settings.processRunner->run(
        paths.coreExecutable().string(), {"tessel-update", "--finalize"},
        paths.runtimeDirectoryEnvironment(), std::nullopt);
    return execution.status == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The journal says the transaction ended cleanly and its trial bundle is gone.
bool transactionSettled(const config::AppPaths& paths) {
  DesktopUpdateTransactionEnvelope journal = DesktopUpdateTransactionRecovery::loadTransaction(paths);
  if (!allowsAutomaticCleanup(journal.state) || !journal.macOS || !journal.macOS->trialAppPath)
    return false;
  std::error_code error;
  return fs::symlink_status(*journal.macOS->trialAppPath, error).type() == fs::file_type::not_found;
}

// Removes update-services.json when the transaction it was written for is settled and no freeze
// holds it; anything unreadable keeps it.
void removeSettledRecord(const config::AppPaths& paths) {
  const fs::path file = paths.updateServiceStateFile();
  try {
    if (!transactionSettled(paths)) return;
    DesktopUpdateServiceState record =
        decodeUpdateServiceState(config::TesselPrivateFiles::readPrivate(file));
    if (record.updateLocked.value_or(false)) return;
    fs::remove(file);
  } catch (const std::exception&) {
  }
}

bool skillMigrationFinalized(UpdateServices& services) {
  try {
    services.finalizeSkillMigration();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void finalizeAcceptance(UpdateServices& services, const config::AppPaths& paths,
                        const UpdateSettings& settings) {
  if (coreFinalized(paths, settings)) {
    removeSettledRecord(paths);
  } else {
    settings.log->log(kUpdateCleanupPendingLine);
  }
  if (!skillMigrationFinalized(services)) settings.log->log(kUpdateAcceptancePendingLine);
}

}  // namespace tessel::update
